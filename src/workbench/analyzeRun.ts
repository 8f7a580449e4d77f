// "AI 讲评全部" as one press: requests of the service's own size, one after another, until every
// question that needs commentary has it. Each answer's review is handed on as it lands, so the
// cards fill in step by step, and the teacher may stop between steps.
import { count, type AnalyzeAnswer, type RunSummary } from './analyzeToast';
import { teacherOf } from './edits';
import { asReview, isAnalyzed, staleKey, type Question, type Review } from './model';
import { isPlainObject } from '../client/api';

/** The most the service writes in one request; the run asks for no more per step. */
export const STEP_LIMIT = 20;

export interface StepAnswer extends AnalyzeAnswer {
  review?: unknown;
}

/**
 * What a step writes: a question without commentary, or one whose commentary argues for a key
 * since corrected, unless the teacher edited that commentary herself (the service keeps it).
 */
export function needsCommentary(q: Question): boolean {
  if (!isAnalyzed(q)) return true;
  return staleKey(q) !== '' && !teacherOf(q).editedAt;
}

export const pendingCount = (review: Pick<Review, 'questions'>) => review.questions.filter(needsCommentary).length;

export interface Progress {
  /** Questions written so far by this run. */
  done: number;
  /** Questions that needed commentary when the run started. */
  total: number;
}

export interface RunOutcome extends RunSummary {
  /** The failure of the step that ended the run by writing nothing at all. */
  error: unknown;
}

/** Stop lets the step in flight land; abort (the screen is gone) also drops what it brings. */
export class AnalyzeRun {
  stopped = false;
  aborted = false;
  stop() {
    this.stopped = true;
  }
  abort() {
    this.stopped = true;
    this.aborted = true;
  }
}

export interface RunHooks {
  send: (body: { limit: number; refresh: false }) => Promise<StepAnswer | null | undefined>;
  onReview: (review: Review) => void;
  onProgress: (progress: Progress) => void;
}

export async function runAnalyzeAll(start: Review, run: AnalyzeRun, hooks: RunHooks): Promise<RunOutcome> {
  const total = pendingCount(start);
  const out: RunOutcome = { written: 0, tokens: 0, kept: 0, failed: 0, failure: '', left: total, stopped: false, error: null };
  hooks.onProgress({ done: 0, total });
  let first = true;
  for (;;) {
    if (run.stopped) {
      out.stopped = !first;
      break;
    }
    first = false;
    let answer: StepAnswer | null | undefined;
    try {
      answer = await hooks.send({ limit: STEP_LIMIT, refresh: false });
    } catch (err) {
      // Nothing of this step was written; what is still missing failed.
      if (!run.aborted) {
        out.error = err;
        out.failed = out.left;
      }
      break;
    }
    if (run.aborted) break;
    const before = out.left;
    if (isPlainObject(answer?.review)) {
      const review = asReview(answer!.review);
      hooks.onReview(review);
      out.left = pendingCount(review);
    }
    const analyzed = count(answer?.analyzed);
    const failed = count(answer?.failed);
    out.written += analyzed;
    out.tokens += count(answer?.tokens);
    out.kept = Math.max(out.kept, count(answer?.kept));
    // A question that failed is the first one the next step tries again, so only the last
    // step's failures are still failures.
    out.failed = failed;
    if (failed > 0 && typeof answer?.failure === 'string' && answer.failure.trim() !== '') out.failure = answer.failure.trim();
    hooks.onProgress({ done: Math.min(total, out.written), total });
    if (analyzed === 0 || out.left === 0) break;
    // A step that wrote something yet left as much to do (questions added meanwhile) would
    // never end the run.
    if (out.left >= before) {
      out.failed = out.left;
      break;
    }
  }
  if (out.stopped && run.aborted) out.stopped = false;
  return out;
}
