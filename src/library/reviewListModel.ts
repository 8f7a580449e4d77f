// What the review list computes from the service's rows and from a chosen file, kept apart from
// the screen so it can be checked without a browser.
import { errorText, isTransportFailure } from '../client/api';
import { fileTitle } from '../workbench/handout';
import type { ReviewSummary } from '../workbench/model';

export type SectionKind = 'review' | 'single';

export interface SectionInfo {
  kind: SectionKind;
  title: string;
  empty: string;
}

export const SECTIONS: readonly SectionInfo[] = [
  { kind: 'review', title: '讲评', empty: '还没有讲评。新建后用导入试卷开始，或直接粘贴文字。' },
  { kind: 'single', title: '单题临时讲评', empty: '临时讲评不并入讲评列表，适合课堂上临时抓一道题讲。' },
];

/**
 * What a failed load of the list tells the teacher. A lost connection is the offline note, not a
 * red toast: the rows are still in the account, and "0 条" would read as if they were gone.
 */
export function listFailure(err: unknown): { offline: true } | { offline: false; toast: string } {
  return isTransportFailure(err) && (err as { name?: unknown }).name !== 'AbortError'
    ? { offline: true }
    : { offline: false, toast: errorText(err) };
}

/** The sections are drawn unless the service is out of reach and no row is known yet. */
export function showSections(offline: boolean, rows: readonly unknown[]): boolean {
  return !offline || rows.length > 0;
}

/** Month, day, hour and minute of a "YYYY-MM-DD HH:MM:SS" (or "…T…") stamp. */
export function updatedText(updatedAt: unknown): string {
  return typeof updatedAt === 'string' ? updatedAt.slice(5, 16) : '';
}

/** The rows of one kind, in the order the service sent them. */
export function rowsOf(rows: readonly ReviewSummary[], kind: SectionKind): ReviewSummary[] {
  return rows.filter((r) => r.kind === kind);
}

export function rowMeta(row: ReviewSummary): string {
  return `${row.passageCount} 篇原文 · ${row.questionCount} 题 · 更新于 ${updatedText(row.updatedAt)}`;
}

/** What "导出 JSON" saves a review as. */
export function exportName(title: string): string {
  return `${fileTitle(title)}.json`;
}

/** The service's `reviews`, in its order, or null when the answer does not carry a list. */
export function reviewsOf(answer: unknown): ReviewSummary[] | null {
  const list = answer !== null && typeof answer === 'object' ? (answer as { reviews?: unknown }).reviews : undefined;
  if (!Array.isArray(list)) return null;
  return list.filter((r) => r !== null && typeof r === 'object') as ReviewSummary[];
}

/**
 * The parsed content of a chosen file's bytes: UTF-8, a leading byte-order mark dropped. A parse
 * failure throws the parser's own error.
 */
export function parseReviewFile(bytes: ArrayBuffer | Uint8Array): unknown {
  // TextDecoder drops a leading mark by itself; the explicit check also covers a decoder told not to.
  let text = new TextDecoder('utf-8').decode(bytes);
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  return JSON.parse(text);
}

/** A file that is not JSON is named by the parser's own words; every other failure as any other. */
export function importFailure(err: unknown): string {
  return `导入失败：${err instanceof SyntaxError ? err.message : errorText(err)}`;
}

/** A service answer's identifier usable in a path, or null. */
export function idOf(value: unknown): string | null {
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (typeof value === 'string' && value !== '') return value;
  return null;
}
