// What the workbench says after an analysis of all questions: how many were written and what it
// cost, and, when some failed, how many and the first reason, so a partial run never reads as a
// full one.
export interface AnalyzeAnswer {
  analyzed?: unknown;
  tokens?: unknown;
  failed?: unknown;
  failure?: unknown;
  /** Questions whose commentary the teacher edited, which a refresh leaves alone. */
  kept?: unknown;
}

export interface ToastLine {
  text: string;
  tone: 'ok' | 'bad';
}

/** A count the service sent, whole; anything that is no positive number counts 0. */
export const count = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};

export function analyzeToast(answer: AnalyzeAnswer | null | undefined): ToastLine {
  const analyzed = count(answer?.analyzed);
  const failed = count(answer?.failed);
  const kept = count(answer?.kept);
  const keptLine = kept ? `，保留了 ${kept} 道老师修改过的题` : '';
  if (!analyzed) return { text: kept ? `没有需要讲评的题目${keptLine}` : '没有需要讲评的题目', tone: 'ok' };
  const done = `已讲评 ${analyzed} 题（消耗 ${count(answer?.tokens)} tokens）${keptLine}`;
  if (!failed) return { text: done, tone: 'ok' };
  const reason = typeof answer?.failure === 'string' && answer.failure.trim() !== '' ? answer.failure.trim() : '原因未知';
  // A failure is something to act on (press again), so it stays up as long as any error does.
  return { text: `${done}，${failed} 题失败：${reason}`, tone: 'bad' };
}

export interface RunSummary {
  written: number;
  tokens: number;
  /** Commentary the teacher edited, which the service left as she wrote it. */
  kept: number;
  /** Questions the run tried and could not write. */
  failed: number;
  /** The service's reason for the first of them; "" when it gave none. */
  failure: string;
  /** Questions still needing commentary when the run ended. */
  left: number;
  /** Ended by the teacher's "停止" before the paper was finished. */
  stopped: boolean;
}

/** The one toast after a whole "AI 讲评全部" run, however many steps it took. */
export function runToast(run: RunSummary): ToastLine {
  const said = analyzeToast({ analyzed: run.written, tokens: run.tokens, failed: run.failed, failure: run.failure, kept: run.kept });
  if (!run.stopped) return said;
  const rest = run.left > 0 ? `，还有 ${run.left} 题未讲评` : '';
  return { text: run.written > 0 ? `已停止：${said.text}${rest}` : `已停止${rest}`, tone: said.tone };
}
