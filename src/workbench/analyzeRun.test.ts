import { describe, expect, it } from 'vitest';
import { runToast } from './analyzeToast';
import { AnalyzeRun, needsCommentary, pendingCount, runAnalyzeAll, type Progress, type StepAnswer } from './analyzeRun';
import type { Question, Review } from './model';

const question = (i: number, extra: Partial<Question> & Record<string, unknown> = {}): Question => ({
  id: i,
  type: 'reading',
  numberLabel: String(i),
  ordinal: i,
  options: [],
  answer: 'A',
  analyzedAt: '',
  ...extra,
});

const paper = (n: number): Review => ({
  id: 7,
  title: '期中',
  passages: [],
  questions: Array.from({ length: n }, (_, i) => question(i + 1)),
});

/** A service in miniature: each step writes up to `limit` questions that need it, failing the ones named. */
function fakeService(start: Review, failing: Set<number> = new Set()) {
  let review = structuredClone(start);
  const bodies: unknown[] = [];
  const step = (body: { limit: number; refresh: false }): StepAnswer => {
    bodies.push(body);
    const chosen = review.questions.filter(needsCommentary).slice(0, body.limit);
    let analyzed = 0;
    for (const q of chosen) {
      if (failing.has(Number(q.id))) continue;
      q.analyzedAt = '2027-01-02 10:00:00';
      q.analysis = { answer: q.answer, reasoning: '讲评' };
      analyzed++;
    }
    const failed = chosen.length - analyzed;
    if (chosen.length > 0 && analyzed === 0) throw new Error('AI 讲评失败，请稍后再试');
    return {
      review: structuredClone(review),
      analyzed,
      failed,
      tokens: analyzed * 150,
      kept: 0,
      failure: failed ? '模型返回的内容不是有效的 JSON' : undefined,
    };
  };
  return {
    bodies,
    step,
    get review() {
      return review;
    },
    set review(r: Review) {
      review = r;
    },
  };
}

async function collect(start: Review, run: AnalyzeRun, send: (body: { limit: number; refresh: false }) => Promise<StepAnswer>) {
  const reviews: Review[] = [];
  const progress: Progress[] = [];
  const out = await runAnalyzeAll(start, run, { send, onReview: (r) => reviews.push(r), onProgress: (p) => progress.push(p) });
  return { out, reviews, progress };
}

describe('runAnalyzeAll', () => {
  it('finishes a 45-question paper in steps of 20, showing each step', async () => {
    const svc = fakeService(paper(45));
    const { out, reviews, progress } = await collect(paper(45), new AnalyzeRun(), async (b) => svc.step(b));
    expect(svc.bodies).toEqual([
      { limit: 20, refresh: false },
      { limit: 20, refresh: false },
      { limit: 20, refresh: false },
    ]);
    expect(progress).toEqual([
      { done: 0, total: 45 },
      { done: 20, total: 45 },
      { done: 40, total: 45 },
      { done: 45, total: 45 },
    ]);
    expect(reviews.map(pendingCount)).toEqual([25, 5, 0]);
    expect(out).toMatchObject({ written: 45, tokens: 6750, failed: 0, left: 0, stopped: false, error: null });
    expect(runToast(out).text).toBe('已讲评 45 题（消耗 6750 tokens）');
  });

  it('counts stale commentary the teacher left alone, not the one she edited', () => {
    const stale = { analyzedAt: '2027-01-01', answer: 'B', analysis: { answer: 'B', writtenFor: 'C' } };
    expect(needsCommentary(question(1, stale))).toBe(true);
    expect(needsCommentary(question(2, { ...stale, editedAt: '2027-01-01' }))).toBe(false);
    expect(needsCommentary(question(3, { ...stale, analysis: { answer: 'B', writtenFor: 'B' } }))).toBe(false);
    expect(needsCommentary(question(4))).toBe(true);
  });

  it('stops after the step in flight, keeping it, and a second stop changes nothing', async () => {
    const svc = fakeService(paper(45));
    const run = new AnalyzeRun();
    const { out, reviews } = await collect(paper(45), run, async (b) => {
      run.stop();
      run.stop();
      return svc.step(b);
    });
    expect(svc.bodies).toHaveLength(1);
    expect(reviews).toHaveLength(1);
    expect(out).toMatchObject({ written: 20, left: 25, stopped: true, failed: 0 });
    expect(runToast(out).text).toBe('已停止：已讲评 20 题（消耗 3000 tokens），还有 25 题未讲评');
  });

  it('a stop in the step that finishes the paper is no stop', async () => {
    const svc = fakeService(paper(5));
    const run = new AnalyzeRun();
    const { out } = await collect(paper(5), run, async (b) => {
      run.stop();
      return svc.step(b);
    });
    expect(out).toMatchObject({ written: 5, left: 0, stopped: false });
  });

  it('after an abort the answer in flight is dropped and no step follows', async () => {
    const svc = fakeService(paper(45));
    const run = new AnalyzeRun();
    const { out, reviews, progress } = await collect(paper(45), run, async (b) => {
      const answer = svc.step(b);
      run.abort();
      return answer;
    });
    expect(svc.bodies).toHaveLength(1);
    expect(reviews).toEqual([]);
    expect(progress).toEqual([{ done: 0, total: 45 }]);
    expect(out.stopped).toBe(false);
  });

  it('ends when a step writes nothing, naming what failed', async () => {
    // Questions 3 and 30 always fail: retried first by the next step, then alone, when the service gives up.
    const svc = fakeService(paper(45), new Set([3, 30]));
    const { out } = await collect(paper(45), new AnalyzeRun(), async (b) => svc.step(b));
    expect(svc.bodies).toHaveLength(4);
    expect(out).toMatchObject({ written: 43, failed: 2, left: 2 });
    expect(out.error).toBeInstanceOf(Error);
  });

  it('a first step that fails entirely leaves the error to say', async () => {
    const run = new AnalyzeRun();
    const { out, reviews } = await collect(paper(3), run, async () => {
      throw new Error('DeepSeek 服务繁忙（503），请稍后再试');
    });
    expect(reviews).toEqual([]);
    expect(out).toMatchObject({ written: 0, failed: 3, left: 3 });
    expect((out.error as Error).message).toBe('DeepSeek 服务繁忙（503），请稍后再试');
  });

  it('a step that leaves as much to do ends the run instead of looping', async () => {
    let calls = 0;
    const { out } = await collect(paper(2), new AnalyzeRun(), async () => {
      calls++;
      // One written, one more question added meanwhile.
      const r = paper(3);
      r.questions[0].analyzedAt = 'x';
      return { review: r, analyzed: 1, failed: 0 };
    });
    expect(calls).toBe(1);
    expect(out).toMatchObject({ written: 1, left: 2, failed: 2 });
  });

  it('reports the teacher-edited commentary the service kept', async () => {
    const svc = fakeService(paper(3));
    const { out } = await collect(paper(3), new AnalyzeRun(), async (b) => ({ ...svc.step(b), kept: 2 }));
    expect(runToast(out).text).toBe('已讲评 3 题（消耗 450 tokens），保留了 2 道老师修改过的题');
  });
});
