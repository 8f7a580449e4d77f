// What the shared-review screen reads out of a review file. The file comes from another
// teacher's library, so every member is checked before it is shown.
import type { ReviewFile } from '../workbench/model';
import { text } from '../workbench/model';
import { isPlainObject } from '../client/api';

export const PREVIEW_LIMIT = 20;

export interface PreviewRow {
  label: string;
  body: string;
  answer: string;
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const record = (v: unknown): Record<string, unknown> => (isPlainObject(v) ? v : {});

/** "{passages} 篇原文 · {questions} 道题", counting the whole file. */
export function countLine(file: ReviewFile): string {
  return `${list(file.passages).length} 篇原文 · ${list(file.questions).length} 道题`;
}

/** The first questions in file order; a question without a stem shows its options, uncut. */
export function previewRows(file: ReviewFile, limit = PREVIEW_LIMIT): PreviewRow[] {
  return list(file.questions)
    .slice(0, limit)
    .map((raw) => {
      const q = record(raw);
      const stem = text(q.stem);
      const body = stem
        ? stem
        : list(q.options)
            .map((o) => `${text(record(o).label)}.${text(record(o).text)}`)
            .join('  ');
      return { label: text(q.numberLabel), body, answer: text(q.answer) };
    });
}
