// The part of the passage lecture mode keeps in full ink around a question's span: the sentence a
// teacher reads aloud for a blank, or the paragraph a reading question points into.
import { normalSpan } from './vocabulary';
import type { Span } from './model';

export interface Range {
  start: number;
  end: number;
}

const END = /[.!?。！？]/;
const CLOSERS = /["'”’)）\]]/;
// A full stop after these is not a sentence's end ("Mrs. Carter").
const ABBREVIATIONS = new Set(['mr', 'mrs', 'ms', 'dr', 'st', 'prof', 'mt', 'no', 'vs', 'etc', 'e.g', 'i.e', 'jr', 'sr']);

function isSentenceEnd(content: string, i: number): boolean {
  const c = content[i];
  if (!END.test(c)) return false;
  if (c === '.') {
    let w = i;
    while (w > 0 && /[A-Za-z.]/.test(content[w - 1])) w--;
    if (ABBREVIATIONS.has(content.slice(w, i).toLowerCase())) return false;
    // A decimal point or an inner dot ("3.5", "e.g.") is followed by no space.
    const next = content[i + 1];
    if (next !== undefined && /[0-9A-Za-z]/.test(next)) return false;
  }
  return true;
}

/** Where the sentence holding offset `at` starts: after the previous sentence end or line break. */
function sentenceStart(content: string, at: number): number {
  for (let i = at - 1; i >= 0; i--) {
    if (content[i] === '\n') return i + 1;
    if (isSentenceEnd(content, i)) {
      let j = i + 1;
      while (j < at && CLOSERS.test(content[j])) j++;
      while (j < at && /[ \t]/.test(content[j])) j++;
      return j;
    }
  }
  return 0;
}

/** Where the sentence holding offset `at` ends (exclusive), its closing quotes included. */
function sentenceEnd(content: string, at: number): number {
  for (let i = at; i < content.length; i++) {
    if (content[i] === '\n') return i;
    if (isSentenceEnd(content, i)) {
      let j = i + 1;
      while (j < content.length && (END.test(content[j]) || CLOSERS.test(content[j]))) j++;
      return j;
    }
  }
  return content.length;
}

function paragraph(content: string, r: Range): Range {
  const start = content.lastIndexOf('\n', r.start - 1) + 1;
  const nl = content.indexOf('\n', Math.max(r.start, r.end - 1));
  return { start, end: nl < 0 ? content.length : nl };
}

function sentence(content: string, r: Range): Range {
  const start = sentenceStart(content, r.start);
  const end = sentenceEnd(content, Math.max(r.start, r.end - 1));
  return { start, end: Math.max(end, r.end) };
}

/**
 * The range to keep lit for a span of the passage: the whole paragraph for a reading question,
 * otherwise the sentence around it. A 七选五 blank stands for a sentence of its own, so it takes
 * the sentences on either side within its line, which are what decides it. Null without a span.
 */
export function litRange(content: string, span: Span | null | undefined, kind: string): Range | null {
  const s = normalSpan(span);
  if (!s || s.start >= content.length) return null;
  const r = { start: Math.max(0, s.start), end: Math.min(content.length, s.end) };
  if (kind === 'reading') return paragraph(content, r);
  if (kind !== 'seven_five') return sentence(content, r);
  let start = sentenceStart(content, r.start);
  if (start === r.start) {
    let p = start - 1;
    while (p >= 0 && /[ \t]/.test(content[p])) p--;
    if (p >= 0 && content[p] !== '\n') start = sentenceStart(content, p);
  }
  return { start, end: Math.max(r.end, sentenceEnd(content, r.end)) };
}
