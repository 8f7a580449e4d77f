// The readings of a question that its card shows in the head.
import { isAnalyzed, kindLabel, text, type Question } from './model';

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

/** The head's second line: the kind and whether commentary exists. */
export function kindLine(q: Pick<Question, 'type' | 'analyzedAt'>): string {
  return `${kindLabel(q.type)} · ${isAnalyzed(q) ? '已讲评' : '待讲评'}`.trim();
}
