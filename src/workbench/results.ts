// The class's results as the classroom reads them: each option's share as a bar, the wrong option
// most of the class fell for, and the whole paper ranked by error rate. Results come from a
// marking system or a hand-edited file, so every number is checked before it is drawn.
import { answerOf, kindLabel, list, text, type Question } from './model';
import { errorRate, teacherOf } from './edits';

export interface OptionBar {
  label: string;
  /** The recorded share in percent, or null when the option has none. */
  share: number | null;
  /** The bar's length in percent of the full width: shares over 100 in all are scaled down. */
  width: number;
  isKey: boolean;
  /** The wrong option chosen most often (none without a key or without a wrong choice). */
  isTopWrong: boolean;
}

const usable = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;

/** The share recorded for an option label, read as the table parser writes labels (upper case). */
function shareOf(choices: Record<string, unknown>, label: string): number | null {
  const v = Object.hasOwn(choices, label) ? choices[label] : choices[label.trim().toUpperCase()];
  return usable(v) ? Math.min(100, v) : null;
}

/** One bar per option of the question, in the paper's order; null when no option has a share. */
export function optionBars(q: Question): OptionBar[] | null {
  const raw = teacherOf(q).classStats?.choices;
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const choices = raw as Record<string, unknown>;
  const labels = list(q.options).map((o) => text(o.label));
  const shares = labels.map((l) => (l === '' ? null : shareOf(choices, l)));
  if (shares.every((s) => s === null)) return null;
  const sum = shares.reduce<number>((a, s) => a + (s ?? 0), 0);
  // Rounding in a marking system overshoots a little; a table that overshoots more still draws in the frame.
  const scale = sum > 100 ? 100 / sum : 1;
  const key = answerOf(q);
  const keyed = key !== '' && labels.includes(key);
  let top = -1;
  if (keyed) {
    shares.forEach((s, i) => {
      if (labels[i] === key || s === null || s <= 0) return;
      if (top < 0 || s > (shares[top] ?? 0)) top = i;
    });
  }
  return labels.map((label, i) => ({
    label,
    share: shares[i],
    width: (shares[i] ?? 0) * scale,
    isKey: keyed && label === key,
    isTopWrong: i === top,
  }));
}

/** The error rate as the screen prints it, in whole percent, or null without results. */
export function errorPercent(q: Question): number | null {
  const rate = errorRate(q);
  return usable(rate) ? Math.round(Math.min(100, rate)) : null;
}

export interface RankedQuestion {
  question: Question;
  rate: number;
  kind: string;
  /** The most chosen wrong option and its share, when the results say. */
  wrong: { label: string; share: number } | null;
}

/**
 * Every question of the paper with results, the highest error rate first (ties in paper order),
 * keeping those at or above `minError` when it is given; questions without results are counted.
 */
export function rankPaper(questions: readonly Question[], minError: number | null = null): { ranked: RankedQuestion[]; without: number } {
  const ranked: (RankedQuestion & { at: number })[] = [];
  let without = 0;
  questions.forEach((q, at) => {
    const rate = errorRate(q);
    if (!usable(rate)) {
      without++;
      return;
    }
    if (minError !== null && rate < minError) return;
    const top = optionBars(q)?.find((b) => b.isTopWrong);
    ranked.push({
      question: q,
      rate: Math.min(100, rate),
      kind: kindLabel(q.type),
      wrong: top ? { label: top.label, share: top.share ?? 0 } : null,
      at,
    });
  });
  ranked.sort((a, b) => b.rate - a.rate || a.at - b.at);
  return { ranked: ranked.map(({ at: _, ...r }) => r), without };
}
