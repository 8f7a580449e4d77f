// The review vocabulary, where it occurs in a passage, and how the passage is cut into pieces that
// are plain, underlined, highlighted or both. Pure functions: the passage view redraws from them.
import { list, type Review, type Span, type VocabularyEntry } from './model';

/** Every vocabulary entry of a review once per lower-cased word, first met wins, in source order. */
export function reviewVocabulary(review: Pick<Review, 'questions' | 'passages' | 'vocab'>): VocabularyEntry[] {
  const byKey = new Map<string, VocabularyEntry>();
  const add = (raw: unknown) => {
    if (raw === null || typeof raw !== 'object') return;
    const entry = raw as VocabularyEntry;
    if (entry.word === null || entry.word === undefined) return;
    const word = typeof entry.word === 'string' ? entry.word : String(entry.word);
    if (word.length < 2) return;
    const key = word.toLowerCase();
    if (byKey.has(key)) return;
    byKey.set(key, word === entry.word ? entry : { ...entry, word });
  };
  for (const q of list(review.questions)) list(q.analysis?.vocabulary).forEach(add);
  for (const p of list(review.passages)) list(p.meta?.vocabulary).forEach(add);
  list(review.vocab).forEach(add);
  return [...byKey.values()];
}

export interface Match {
  start: number;
  end: number;
  entry: VocabularyEntry;
}

const META = /[.*+?^${}()|[\]\\]/g;

/** The word, literally, between ASCII word boundaries, with at most one inflection suffix. */
export function patternFor(word: string): RegExp {
  // Without the "u" flag \b and \w are ASCII-only, which is the boundary wanted here. The optional
  // group tries its alternatives in order before the bare word, as the suffix rule requires.
  return new RegExp(`\\b${word.replace(META, '\\$&')}(?:s|es|ed|d|ing|ly)?\\b`, 'gi');
}

const WORD_RUN = /[A-Za-z0-9_]+/g;
const LEADING_RUN = /^[A-Za-z0-9_]+/;
const SUFFIXES = ['s', 'es', 'ed', 'd', 'ing', 'ly'];

/** Where each ASCII word run of the text starts, by its lower-cased text. */
function wordRuns(content: string): Map<string, number[]> {
  const runs = new Map<string, number[]>();
  for (const m of content.matchAll(WORD_RUN)) {
    const key = m[0].toLowerCase();
    const at = runs.get(key);
    if (at) at.push(m.index);
    else runs.set(key, [m.index]);
  }
  return runs;
}

/**
 * The occurrences of one word as a left-to-right scan finds them, each scan resuming at the end
 * of the previous occurrence.
 */
function occurrences(content: string, folded: () => string, runs: Map<string, number[]>, word: string): [number, number][] {
  const found: [number, number][] = [];
  const lead = LEADING_RUN.exec(word)?.[0];
  if (!lead) {
    // A word that begins with punctuation: scan the text, after a cheap test that it is there at
    // all (upper case, as the "i" flag compares, so nothing the pattern would find is skipped).
    if (!folded().includes(word.toUpperCase())) return found;
    const re = patternFor(word);
    for (let m = re.exec(content); m !== null; m = re.exec(content)) {
      found.push([m.index, m.index + m[0].length]);
      if (m[0].length === 0) re.lastIndex++;
    }
    return found;
  }
  // Otherwise an occurrence starts a word run of the text, and that run is the word's leading run
  // itself, or (for a word of one run) that run with one of the suffixes; only those are tried.
  const key = lead.toLowerCase();
  if (lead.length === word.length) {
    // A word of one run: the run is the whole occurrence, boundaries included.
    for (const k of [key, ...SUFFIXES.map((s) => key + s)]) for (const at of runs.get(k) ?? []) found.push([at, at + k.length]);
    return found.sort((a, b) => a[0] - b[0]);
  }
  const starts = runs.get(key);
  if (!starts) return found;
  const re = new RegExp(patternFor(word).source, 'iy');
  let resume = 0;
  for (const at of starts) {
    if (at < resume) continue;
    re.lastIndex = at;
    const m = re.exec(content);
    if (m) {
      found.push([at, at + m[0].length]);
      resume = at + m[0].length;
    }
  }
  return found;
}

/** Non-overlapping occurrences of the vocabulary in the text, longest words claimed first. */
export function matchVocabulary(content: string, vocabulary: readonly VocabularyEntry[]): Match[] {
  if (content === '' || vocabulary.length === 0) return [];
  // sort() is stable, so equal lengths keep their vocabulary order.
  const ordered = [...vocabulary].sort((a, b) => b.word.length - a.word.length);
  const taken = new Uint8Array(content.length);
  const matches: Match[] = [];
  let upper: string | undefined;
  const folded = () => (upper ??= content.toUpperCase());
  const runs = wordRuns(content);
  for (const entry of ordered) {
    if (entry.word.length === 0) continue;
    for (const [start, end] of occurrences(content, folded, runs, entry.word)) {
      if (taken.subarray(start, end).includes(1)) continue;
      taken.fill(1, start, end);
      matches.push({ start, end, entry });
    }
  }
  return matches.sort((a, b) => a.start - b.start);
}

export interface Segment {
  text: string;
  start: number;
  end: number;
  entry: VocabularyEntry | null;
  marked: boolean;
  /** Inside the range kept in full ink (lecture mode); false when no range is given. */
  lit: boolean;
}

function offset(value: unknown, round: (n: number) => number): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? round(value) : null;
}

/**
 * The span in whole code units, or null when there is none. A fractional offset is widened
 * outward so the marked text covers what was asked for.
 */
export function normalSpan(span: Span | null | undefined): { start: number; end: number } | null {
  if (!span) return null;
  const start = offset(span.start, Math.floor);
  const end = offset(span.end, Math.ceil);
  if (start === null || end === null || end <= start) return null;
  return { start, end };
}

/**
 * Cuts the text at every match edge, at the span's edges and at the lit range's edges, in order,
 * covering it exactly.
 */
export function cutSegments(
  content: string,
  matches: readonly Match[],
  span: Span | null | undefined,
  lit: { start: number; end: number } | null = null,
): Segment[] {
  const length = content.length;
  const hl = normalSpan(span);
  const points = new Set<number>([0, length]);
  for (const m of matches) {
    points.add(m.start);
    points.add(m.end);
  }
  if (hl) {
    points.add(Math.max(hl.start, 0));
    points.add(Math.min(hl.end, length));
  }
  if (lit) {
    points.add(Math.max(lit.start, 0));
    points.add(Math.min(lit.end, length));
  }
  const cuts = [...points].filter((p) => p >= 0 && p <= length).sort((a, b) => a - b);

  const segments: Segment[] = [];
  let mi = 0;
  for (let i = 0; i + 1 < cuts.length; i++) {
    const a = cuts[i];
    const b = cuts[i + 1];
    // Matches are sorted and disjoint, and every match edge is a cut, so one cursor suffices.
    while (mi < matches.length && matches[mi].end <= a) mi++;
    const m = mi < matches.length && matches[mi].start < b && matches[mi].end > a ? matches[mi] : null;
    segments.push({
      text: content.slice(a, b),
      start: a,
      end: b,
      entry: m ? m.entry : null,
      marked: hl !== null && a >= hl.start && a < hl.end,
      lit: lit !== null && a >= lit.start && a < lit.end,
    });
  }
  return segments;
}
