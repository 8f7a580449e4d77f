// A teacher's corrections without the DOM: lists written a line each, the span of a selection,
// the class's results pasted from a marking system, and the error rate they give.
import {
  answerOf,
  list,
  listedQuestions,
  text,
  type Distractor,
  type Id,
  type LongSentence,
  type OptionGloss,
  type Question,
  type QuestionAnalysis,
  type Review,
  type VocabularyEntry,
} from './model';

export interface ClassStats {
  /** Share of the class that chose each option, in percent. */
  choices?: Record<string, number> | null;
  /** Share of the class that got it wrong, in percent. */
  errorRate?: number | null;
  students?: number | null;
}

/** The teacher's members of a question as the service sends them. */
export interface TeacherParts {
  note?: string | null;
  classStats?: ClassStats | null;
  editedAt?: string | null;
}

export const teacherOf = (q: Question) => q as Question & TeacherParts;

/** The error rate of a question in percent: the recorded one, else what its answer's share leaves. */
export function errorRate(q: Question): number | null {
  const stats = teacherOf(q).classStats;
  if (!stats) return null;
  if (typeof stats.errorRate === 'number') return stats.errorRate;
  const answer = answerOf(q);
  const share = stats.choices?.[answer];
  return typeof share === 'number' ? Math.max(0, 100 - share) : null;
}

/** The questions the list shows: filtered by a least error rate, then sorted by it when asked. */
export function arrangeQuestions(questions: readonly Question[], byError: boolean, minError: number | null): Question[] {
  let out = [...questions];
  if (minError !== null) out = out.filter((q) => (errorRate(q) ?? -1) >= minError);
  if (byError) out.sort((a, b) => (errorRate(b) ?? -1) - (errorRate(a) ?? -1));
  return out;
}

/**
 * The order the keyboard walks the questions in: each passage's list as the workbench arranges it,
 * passage after passage, so that moving on from a passage's last question opens the next passage.
 * A question of no passage is listed under every tab and walked once.
 */
export function browseOrder(review: Pick<Review, 'questions' | 'passages'>, byError: boolean, minError: number | null): Question[] {
  if (review.passages.length === 0) return arrangeQuestions(review.questions, byError, minError);
  const seen = new Set<Id>();
  const out: Question[] = [];
  for (const p of review.passages) {
    for (const q of arrangeQuestions(listedQuestions(review, p), byError, minError)) {
      if (seen.has(q.id)) continue;
      seen.add(q.id);
      out.push(q);
    }
  }
  return out;
}

/** The question a step of `by` away from the selected one in the order, staying at the ends. */
export function stepFrom(order: readonly Question[], selected: Id | null, by: number): Question | null {
  if (order.length === 0) return null;
  const at = order.findIndex((q) => q.id === selected);
  if (at < 0) return order[by < 0 ? order.length - 1 : 0];
  return order[Math.max(0, Math.min(order.length - 1, at + by))];
}

// --- putting back a deleted question

/** The members of a commentary with the empty entries of its lists left out, as an edit sends them. */
function sendableAnalysis(a: QuestionAnalysis): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(a)) {
    if (v === null || v === undefined) continue;
    out[k] = Array.isArray(v) ? v.filter((item) => item !== null && item !== undefined) : v;
  }
  return out;
}

/**
 * The body that puts question `qid` back after it is deleted: its members, its place (after the
 * question before it, or before the one after it when it was first) and its commentary, marked
 * as the teacher's when it was. Null when the question is not in the list.
 */
export function restoreBody(questions: readonly Question[], qid: Id): Record<string, unknown> | null {
  const at = questions.findIndex((x) => x.id === qid);
  if (at < 0) return null;
  const q = teacherOf(questions[at]);
  const body: Record<string, unknown> = {
    numberLabel: q.numberLabel,
    stem: q.stem ?? '',
    options: q.options ?? [],
    answer: q.answer ?? '',
    type: q.type,
    passageId: q.passageId ?? null,
  };
  if (at > 0) body.after = questions[at - 1].id;
  else if (questions[1]) body.before = questions[1].id;
  if (typeof q.sourceStart === 'number' && typeof q.sourceEnd === 'number') {
    body.sourceStart = q.sourceStart;
    body.sourceEnd = q.sourceEnd;
  }
  if (q.note) body.note = q.note;
  const ink = (q as { ink?: unknown }).ink;
  if (Array.isArray(ink) && ink.length) body.ink = ink;
  if (q.classStats) body.classStats = q.classStats;
  const practice = (q as { practice?: unknown }).practice;
  if (Array.isArray(practice) && practice.length > 0) body.practice = practice;
  if (q.analysis && q.analyzedAt) {
    body.analysis = sendableAnalysis(q.analysis);
    if (q.editedAt) body.edited = true;
  }
  return body;
}

// --- lists written a line each

const SEP = /\s*[|｜]\s*/;
const LABELLED = /^\s*([A-Za-zＡ-Ｚ])\s*[.．:：、)）]?\s*(.*)$/;

export function distractorLines(items: readonly Distractor[]): string {
  return items.map((d) => `${text(d.label)}：${text(d.why)}`).join('\n');
}
export function parseDistractors(value: string): Distractor[] {
  return lines(value).flatMap((l) => {
    const m = LABELLED.exec(l);
    return m && m[2] ? [{ label: m[1].toUpperCase(), why: m[2] }] : [];
  });
}

export function glossLines(items: readonly OptionGloss[]): string {
  return items
    .map((g) => [text(g.label), text(g.text), text(g.pos), text(g.meaning), text(g.usage)].join(' | ').replace(/( \| )+$/, ''))
    .join('\n');
}
export function parseGlosses(value: string): OptionGloss[] {
  return lines(value).flatMap((l) => {
    const [label = '', t = '', pos = '', meaning = '', usage = ''] = l.split(SEP);
    return label ? [{ label, text: t, pos, meaning, usage }] : [];
  });
}

export function vocabularyLines(items: readonly VocabularyEntry[]): string {
  return items
    .map((v) =>
      [text(v.word), text(v.pos), list<unknown>(v.meanings).map(text).join('；'), text(v.usage)].join(' | ').replace(/( \| )+$/, ''),
    )
    .join('\n');
}
export function parseVocabulary(value: string): VocabularyEntry[] {
  return lines(value).flatMap((l) => {
    const [word = '', pos = '', meanings = '', usage = ''] = l.split(SEP);
    return word
      ? [
          {
            word,
            pos,
            meanings: meanings
              .split(/[；;]/)
              .map((m) => m.trim())
              .filter(Boolean),
            usage,
          },
        ]
      : [];
  });
}

export function longLines(items: readonly LongSentence[]): string {
  return items.map((s) => [text(s.sentence), text(s.analysis), text(s.translation)].join(' | ').replace(/( \| )+$/, '')).join('\n');
}
export function parseLongs(value: string): LongSentence[] {
  return lines(value).flatMap((l) => {
    const [sentence = '', analysis = '', translation = ''] = l.split(SEP);
    return sentence ? [{ sentence, analysis, translation }] : [];
  });
}

export function parseTips(value: string): string[] {
  return lines(value);
}

function lines(value: string): string[] {
  return value
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
}

// --- the span of a selection in the passage

/** UTF-16 offsets of a selection inside the passage's text box, or null when it is not inside. */
export function selectionSpan(
  box: Node,
  range: Pick<Range, 'startContainer' | 'startOffset' | 'endContainer' | 'endOffset' | 'collapsed'>,
): { start: number; end: number } | null {
  if (range.collapsed || !box.contains(range.startContainer) || !box.contains(range.endContainer)) return null;
  const doc = box.ownerDocument!;
  const before = doc.createRange();
  before.setStart(box, 0);
  before.setEnd(range.startContainer, range.startOffset);
  const start = before.toString().length;
  before.setEnd(range.endContainer, range.endOffset);
  const end = before.toString().length;
  return end > start ? { start, end } : null;
}

// --- a question's options in its editor

const LETTERS = 'ABCDEFG';

/** The options with the one at `i` moved `by` places; a move past either end changes nothing. */
export function movedOption<T>(options: T[], i: number, by: number): T[] {
  const j = i + by;
  if (j < 0 || j >= options.length) return options;
  const next = [...options];
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

/** The options and a blank one after them, lettered after the one before it. */
export function withNewOption(options: { label: string; text: string }[]): { label: string; text: string }[] {
  return [...options, { label: LETTERS[options.length] ?? '', text: '' }];
}

/** The options lettered A, B, C … in their order; one past G keeps its own label. */
export function relettered<T extends { label: string }>(options: T[]): T[] {
  return options.map((o, i) => ({ ...o, label: LETTERS[i] ?? o.label }));
}

// --- the class's results, typed into a question's editor

export type TypedStats = { ok: true; classStats: ClassStats | null } | { ok: false; error: string };

/**
 * The class's results as typed beside a question's options and under its error rate, in percent.
 * A blank entry, or a share of an option the question no longer has, is left out; nothing at all
 * typed is no results (null). The first entry out of 0–100 is named and nothing is taken.
 */
export function typedClassStats(shares: Readonly<Record<string, string>>, labels: readonly string[], errorRate: string): TypedStats {
  const choices: Record<string, number> = {};
  for (const [label, v] of Object.entries(shares)) {
    if (v.trim() === '' || !labels.includes(label)) continue;
    const n = Number(v);
    if (!Number.isFinite(n) || n < 0 || n > 100) return { ok: false, error: `选项 ${label} 的比例要在 0 到 100 之间` };
    choices[label] = n;
  }
  const rate = errorRate.trim() === '' ? null : Number(errorRate);
  if (rate !== null && (!Number.isFinite(rate) || rate < 0 || rate > 100)) return { ok: false, error: '错误率要在 0 到 100 之间' };
  const chosen = Object.keys(choices).length > 0;
  if (!chosen && rate === null) return { ok: true, classStats: null };
  return { ok: true, classStats: { ...(chosen ? { choices } : {}), ...(rate !== null ? { errorRate: rate } : {}) } };
}

// --- the class's results, pasted from a marking system

export interface StatsUpdate {
  question: Question;
  classStats: ClassStats;
}

export type TableResult = { ok: true; updates: StatsUpdate[] } | { ok: false; error: string };

const NUMBER_HEAD = /^(题号|题目|题|小题|number|no\.?|q)$/i;

function cells(line: string): string[] {
  const parts = line.includes('\t') ? line.split('\t') : line.split(/[,，]/);
  return parts.map((c) => c.trim());
}

function optionOfHead(head: string): string | null {
  const m = /^(?:选项?|option\s*)?([A-Ga-gＡ-Ｇ])(?:\s*(?:人数|比例|率|%|％))?$/i.exec(head.trim());
  if (!m) return null;
  const c = m[1];
  return (c >= 'Ａ' && c <= 'Ｇ' ? String.fromCharCode(c.charCodeAt(0) - 0xfee0) : c).toUpperCase();
}

/**
 * Reads a table of results: a line per question, its number first, then the counts or the
 * percentages of each option (A, B, C, … in order, or as the header names them), or for a question
 * answered with words a single error rate. A Chinese header line is recognised and skipped. Every
 * mistake is named by its line, and nothing is taken from a table with one.
 */
export function parseClassTable(value: string, questions: readonly Question[]): TableResult {
  const rows = value
    .split(/\r?\n/)
    .map((l, i) => ({ n: i + 1, cells: cells(l) }))
    .filter((r) => r.cells.some((c) => c !== ''));
  if (rows.length === 0) return { ok: false, error: '没有可以读取的成绩数据' };
  let heads: (string | null)[] | null = null;
  if (NUMBER_HEAD.test(rows[0].cells[0]) || (rows[0].cells.length > 1 && rows[0].cells.slice(1).every((c) => optionOfHead(c) !== null))) {
    heads = rows[0].cells.slice(1).map(optionOfHead);
    rows.shift();
  }
  const byNumber = new Map(questions.map((q) => [text(q.numberLabel).trim(), q]));
  const updates: StatsUpdate[] = [];
  for (const row of rows) {
    const at = `第 ${row.n} 行`;
    const number = row.cells[0].replace(/[.．、]$/, '');
    const q = byNumber.get(number);
    if (!q) return { ok: false, error: `${at}：这份讲评里没有第 ${number || '（空）'} 题` };
    const raw = row.cells.slice(1).filter((c, i, all) => c !== '' || i < all.length - 1);
    if (raw.length === 0) return { ok: false, error: `${at}：缺少数值` };
    const percent = raw.some((c) => /[%％]$/.test(c));
    const values = raw.map((c) => Number(c.replace(/[%％]$/, '')));
    const bad = values.findIndex((v) => !Number.isFinite(v) || v < 0);
    if (bad >= 0) return { ok: false, error: `${at}：“${raw[bad]}”不是有效的数值` };
    const options = list(q.options);
    if (options.length === 0 || values.length === 1) {
      if (values.length !== 1) return { ok: false, error: `${at}：第 ${number} 题没有选项，只需填一个错误率` };
      if (values[0] > 100) return { ok: false, error: `${at}：错误率不能超过 100%` };
      updates.push({ question: q, classStats: { errorRate: values[0] } });
      continue;
    }
    const labels = heads ? heads.slice(0, values.length) : options.map((o) => text(o.label)).slice(0, values.length);
    if (values.length < options.length && !heads)
      return { ok: false, error: `${at}：第 ${number} 题有 ${options.length} 个选项，只给了 ${values.length} 个数值` };
    if (labels.some((l) => l === null)) return { ok: false, error: `${at}：表头里有认不出的选项` };
    const sum = values.reduce((a, b) => a + b, 0);
    // Percentages say so, or add up to a whole class; anything else is a count of students.
    const asPercent = percent || Math.abs(sum - 100) <= 0.5;
    if (asPercent && values.some((v) => v > 100)) return { ok: false, error: `${at}：百分比不能超过 100%` };
    if (asPercent && sum > 100.5) return { ok: false, error: `${at}：各选项比例之和超过 100%` };
    if (!asPercent && sum === 0) return { ok: false, error: `${at}：人数全为 0` };
    const choices: Record<string, number> = {};
    labels.forEach((l, i) => (choices[l as string] = round1(asPercent ? values[i] : (values[i] * 100) / sum)));
    const stats: ClassStats = { choices };
    if (!asPercent) stats.students = sum;
    updates.push({ question: q, classStats: stats });
  }
  return { ok: true, updates };
}

const round1 = (v: number) => Math.round(v * 10) / 10;
