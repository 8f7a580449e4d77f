// The review document as the service sends it, and the small readings of it that several panels
// share. Member names are the service's; nothing here changes a review.

/** Passage and question identifiers are only compared for equality and sent back as received. */
export type Id = string | number;

export type QuestionKind = 'cloze' | 'reading' | 'seven_five' | 'grammar';

export interface VocabularyEntry {
  word: string;
  pos?: string | null;
  meanings?: string[] | null;
  usage?: string | null;
  context?: string | null;
}

export interface LongSentence {
  sentence: string;
  analysis?: string | null;
  translation?: string | null;
}

export interface Distractor {
  label: string;
  why: string;
}

export interface OptionGloss {
  label: string;
  text: string;
  pos?: string | null;
  meaning: string;
  usage?: string | null;
}

export interface QuestionAnalysis {
  answer?: string | null;
  skill?: string | null;
  reasoning?: string | null;
  distractors?: (Distractor | null)[] | null;
  optionGlosses?: (OptionGloss | null)[] | null;
  vocabulary?: (VocabularyEntry | null)[] | null;
  teachingTips?: (string | null)[] | null;
  longSentences?: (LongSentence | null)[] | null;
  /** The key the commentary was written for, kept by the service when the key was corrected later. */
  writtenFor?: string | null;
}

export interface QuestionOption {
  label: string;
  text?: string | null;
}

export interface Question {
  id: Id;
  passageId?: Id | null;
  type: QuestionKind | string;
  numberLabel: string;
  ordinal: number;
  stem?: string | null;
  options: QuestionOption[];
  answer?: string | null;
  analyzedAt?: string | null;
  sourceStart?: number | null;
  sourceEnd?: number | null;
  analysis?: QuestionAnalysis | null;
}

/** The service's short analysis of a passage as a whole (语篇分析). */
export interface Discourse {
  genre?: string | null;
  context?: string | null;
  paragraphs?: (string | null)[] | null;
  structure?: string | null;
  attitude?: string | null;
}

export interface PassageMeta {
  vocabulary?: (VocabularyEntry | null)[] | null;
  longSentences?: (LongSentence | null)[] | null;
  discourse?: Discourse | null;
}

export interface Passage {
  id: Id;
  label?: string | null;
  content: string;
  meta?: PassageMeta | null;
}

export interface Review {
  id: number;
  title: string;
  passages: Passage[];
  questions: Question[];
  vocab?: (VocabularyEntry | null)[] | null;
  longSentences?: (LongSentence | null)[] | null;
  /** Raised by every change; an edit sends it back so that a stale copy is told so. */
  version?: number | null;
}

export interface ReviewSummary {
  id: number;
  title: string;
  kind: 'review' | 'single' | string;
  passageCount: number;
  questionCount: number;
  updatedAt: string;
}

export interface SplitDraft {
  passages: unknown[];
  questions: Pick<Question, 'numberLabel' | 'type' | 'stem' | 'options' | 'answer'>[];
  notes?: string | null;
  /** Present when the split lost questions or answers: the draft is shown, not saved. */
  check?: SplitCheck | null;
}

export interface SplitCheck {
  /** Question numbers the paper has and the draft does not. */
  leftOut: number;
  /** The notes that say what was lost, each also in `notes`. */
  notes: string[];
}

/** What the client reads of the review JSON file; everything else passes through untouched. */
export interface ReviewFile {
  title?: string;
  passages?: unknown[];
  questions?: Pick<Question, 'numberLabel' | 'stem' | 'options' | 'answer'>[];
  summary?: string | null;
  [member: string]: unknown;
}

export const KIND_LABELS: Readonly<Record<QuestionKind, string>> = {
  cloze: '完形填空',
  reading: '阅读理解',
  seven_five: '七选五',
  grammar: '语法填空',
};

/** The label of a question kind; a kind outside the table has none (""). */
export function kindLabel(type: unknown): string {
  return typeof type === 'string' && Object.hasOwn(KIND_LABELS, type) ? KIND_LABELS[type as QuestionKind] : '';
}

/** Optional text read the one way: absent, null and "" are all "". Non-text values show as text. */
export function text(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

/** Optional list read the one way: absent, null, non-lists and [] are all []; null elements drop. */
export function list<T>(value: readonly (T | null | undefined)[] | null | undefined): T[];
export function list<T = unknown>(value: unknown): T[];
export function list<T>(value: unknown): T[] {
  if (!Array.isArray(value)) return [];
  return value.filter((v): v is T => v !== null && v !== undefined);
}

/** The answer the workbench uses: the analysis's when non-empty, else the paper's, trimmed. */
export function answerOf(q: Pick<Question, 'answer' | 'analysis'>): string {
  const fromAnalysis = text(q.analysis?.answer);
  return (fromAnalysis !== '' ? fromAnalysis : text(q.answer)).trim();
}

/** The key the commentary still argues for after the paper's key was corrected; "" when it matches. */
export function staleKey(q: Pick<Question, 'answer' | 'analysis'>): string {
  const written = text(q.analysis?.writtenFor).trim();
  return written !== '' && written !== text(q.answer).trim() ? written : '';
}

export function isAnalyzed(q: Pick<Question, 'analyzedAt'>): boolean {
  return text(q.analyzedAt) !== '';
}

/** A passage's tab and group name: its label, or "P{n}" by 1-based position. */
export function passageLabel(p: Pick<Passage, 'label'> | null | undefined, index: number): string {
  const label = text(p?.label);
  return label !== '' ? label : `P${index + 1}`;
}

/** The passage at the index, the first one when the index is out of range, null without passages. */
export function shownPassage(review: Pick<Review, 'passages'>, index: number): Passage | null {
  return review.passages[index] ?? review.passages[0] ?? null;
}

/**
 * The questions listed for the shown passage: its own and those of no passage, in review order;
 * without a shown passage every question.
 */
export function listedQuestions(review: Pick<Review, 'questions'>, passage: Passage | null): Question[] {
  if (!passage) return review.questions;
  return review.questions.filter((q) => q.passageId === null || q.passageId === undefined || q.passageId === passage.id);
}

/** Position of the passage a question belongs to, or -1 when it names none of them. */
export function passageIndexOf(review: Pick<Review, 'passages'>, q: Pick<Question, 'passageId'>): number {
  if (q.passageId === null || q.passageId === undefined) return -1;
  return review.passages.findIndex((p) => p.id === q.passageId);
}

export function countAnalyzed(review: Pick<Review, 'questions'>): number {
  return review.questions.reduce((n, q) => n + (isAnalyzed(q) ? 1 : 0), 0);
}

export interface Span {
  start?: number | null;
  end?: number | null;
}

/** The span to highlight: the selected question's, only while its own passage is shown. */
export function highlightFor(q: Question | null, passage: Passage | null): Span | null {
  if (!q || !passage || q.passageId !== passage.id) return null;
  return { start: q.sourceStart, end: q.sourceEnd };
}

/**
 * The review after an edit of one question, from that edit's answer: the question as written and
 * the version the edit gave the review. Null when the answer names no question of this review.
 */
export function withEditedQuestion(review: Review, answer: { question?: unknown; version?: unknown }): Review | null {
  const q = answer.question;
  if (q === null || typeof q !== 'object' || Array.isArray(q)) return null;
  const id = (q as Question).id;
  if (!review.questions.some((x) => x.id === id)) return null;
  return {
    ...review,
    version: typeof answer.version === 'number' ? answer.version : review.version,
    questions: review.questions.map((x) => (x.id === id ? (q as Question) : x)),
  };
}

/**
 * The review as an answer carried it, with its two always-present lists made lists, so that a
 * broken answer draws as an empty review instead of failing in a panel.
 */
export function asReview(value: unknown): Review {
  const r = (value !== null && typeof value === 'object' ? value : {}) as Partial<Review>;
  return { ...r, id: r.id as number, title: text(r.title), passages: list(r.passages), questions: list(r.questions) };
}
