// The readings of a question that its card shows in the head.
import { isAnalyzed, kindLabel, staleKey, text, type Question } from './model';

export const STEM_LINE = 42;

/** The number badge: the printed number, or the position when the paper printed none. */
export function badgeOf(q: Pick<Question, 'numberLabel' | 'ordinal'>): string {
  const label = text(q.numberLabel);
  return label !== '' ? label : text(q.ordinal);
}

/** The head's first line: the stem's first 42 code units, or the kind label without a stem. */
export function stemLine(q: Pick<Question, 'stem' | 'type'>): string {
  const stem = text(q.stem);
  return stem !== '' ? stem.slice(0, STEM_LINE) : kindLabel(q.type);
}

/** The head's second line: the kind and whether commentary exists and still fits the key. */
export function kindLine(q: Pick<Question, 'type' | 'analyzedAt' | 'answer' | 'analysis'>): string {
  const state = !isAnalyzed(q) ? '待讲评' : staleKey(q) ? '讲评待重写' : '已讲评';
  return `${kindLabel(q.type)} · ${state}`.trim();
}

/** The mark of commentary written for a key since corrected; "" when it fits. */
export function staleLine(q: Pick<Question, 'answer' | 'analysis'>): string {
  const old = staleKey(q);
  return old ? `答案已改为 ${text(q.answer).trim() || '空'}，讲评仍按 ${old} 写` : '';
}
