// What the import panel decides without a screen: the texts it shows, the bodies it sends, how
// it reads the service's answers, and its three runs (split and apply, upload, save a preview).
import { apiRequest, UserError } from '../client/api';
import { toastFailure, type ToastApi } from '../frame/toast';
import { kindLabel, list, text, type Question, type QuestionKind, type Review, type SplitCheck, type SplitDraft } from '../workbench/model';

/** The picker's filter; a file dropped on the zone is sent whatever its type. */
export const ACCEPTED_FILES = '.md,.markdown,.txt,.docx,.pdf,.png,.jpg,.jpeg,.webp';

export const TYPE_CHOICES: readonly (readonly [QuestionKind | '', string])[] = [
  ['', '自动判断'],
  ['cloze', '完形填空'],
  ['reading', '阅读理解'],
  ['seven_five', '七选五'],
  ['grammar', '语法填空'],
];

export const BUSY_UPLOAD = '正在解析文件…';
export const BUSY_PHOTO = '正在识别图片文字…';
export const BUSY_SPLIT = '正在切分原文与题目…';
export const BUSY_SAVE = '正在保存…';
export const TOO_LITTLE = '请先提供试卷内容';

const MIN_TEXT = 10;
const SUMMARY = 60;

/** How often the panel asks how far an upload's conversion has come. */
export const PROGRESS_EVERY_MS = 700;

/** A fresh name for one upload's progress: 22 URL-safe characters, 128 random bits and more. */
export function progressId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(18));
  return btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_');
}

export const uploadPath = (progress: string) => `/api/upload/file?progress=${progress}`;

const count = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null);

/** The busy text for a progress answer ({stage, page, pages}); null keeps the plain one. */
export function progressText(answer: unknown): string | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { stage, page, pages } = answer as Record<string, unknown>;
  if (stage === 'photo') return BUSY_PHOTO;
  const p = count(page),
    n = count(pages);
  if (p === null || n === null || p < 1 || p > n) return null;
  if (stage === 'ocr') return `正在识别第 ${p} / ${n} 页`;
  if (stage === 'read') return `正在读取第 ${p} / ${n} 页`;
  return null;
}

/**
 * Asks `ask` every `everyMs` until stopped, one question at a time, and hands each answer's busy
 * text to `show`. A question that fails (the upload not there yet, or already forgotten) is
 * skipped; nothing is shown once stopped, even for a question still under way.
 */
export function followProgress(ask: () => Promise<unknown>, show: (text: string) => void, everyMs: number): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const tick = async () => {
    try {
      const text = progressText(await ask());
      if (!stopped && text !== null) show(text);
    } catch {
      /* not there yet, or already gone: the next question may find it */
    }
    if (!stopped) timer = setTimeout(tick, everyMs);
  };
  timer = setTimeout(tick, everyMs);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/** The paper text to split, trimmed; null when fewer than 10 UTF-16 units remain. */
export function paperText(raw: string): string | null {
  const t = raw.trim();
  return t.length < MIN_TEXT ? null : t;
}

/** The split body: the type only when one is preferred. */
export function splitBody(paper: string, type: string): { text: string; type?: string } {
  return type ? { text: paper, type } : { text: paper };
}

/** The apply body: every passage, and the selected questions in draft order, all unchanged. */
export function applyBody(draft: SplitDraft, selected: ReadonlySet<number>): { passages: unknown[]; questions: unknown[] } {
  return { passages: draft.passages, questions: draft.questions.filter((_, i) => selected.has(i)) };
}

/** Every position of the draft's questions. */
export function allSelected(draft: SplitDraft): Set<number> {
  return new Set(draft.questions.map((_, i) => i));
}

/** The draft as the panel reads it; lists that are not lists count as empty, and the lists
 *  themselves are kept as received, since they go back to the service unchanged. */
export function asDraft(value: unknown): SplitDraft {
  const v = (value !== null && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const check = asCheck(v.check);
  return {
    passages: Array.isArray(v.passages) ? v.passages : [],
    questions: Array.isArray(v.questions) ? v.questions : [],
    notes: text(v.notes) || null,
    ...(check ? { check } : {}),
  };
}

function asCheck(value: unknown): SplitCheck | null {
  if (value === null || typeof value !== 'object') return null;
  const c = value as Record<string, unknown>;
  const notes = list<unknown>(c.notes).filter((n): n is string => typeof n === 'string' && n !== '');
  const leftOut = typeof c.leftOut === 'number' && Number.isFinite(c.leftOut) && c.leftOut > 0 ? Math.floor(c.leftOut) : 0;
  return notes.length > 0 || leftOut > 0 ? { leftOut, notes } : null;
}

/** The warning when a split stops at the preview: how many were left out, and why. */
export function heldToast(check: SplitCheck): string {
  const why = check.notes.slice(0, 2).join('') + (check.notes.length > 2 ? '等' : '');
  const head = check.leftOut > 0 ? `有 ${check.leftOut} 道题没有切分出来，尚未保存` : '切分结果需要核对，尚未保存';
  return why ? `${head}：${why}` : `${head}。`;
}

export function uploadToast(note: unknown, extracted: string): string {
  return `${text(note) || '解析完成'}（${extracted.length} 字符），正在自动切分…`;
}

export function importedToast(draft: SplitDraft): string {
  return `已导入 ${draft.passages.length} 篇原文、${draft.questions.length} 道题`;
}

export function previewLine(draft: SplitDraft, hasContent: boolean): string {
  const line = `共 ${draft.passages.length} 篇原文、${draft.questions.length} 道题。 取消勾选可以丢弃切错的题目；`;
  return hasContent ? `${line}保存后会覆盖当前原文与题目。` : line;
}

export const saveLabel = (n: number) => `保存 ${n} 道题`;

// Cut at a UTF-16 count without leaving half of a surrogate pair behind.
function cut(s: string, n: number): string {
  if (s.length <= n) return s;
  const head = s.slice(0, n);
  const last = head.charCodeAt(n - 1);
  return last >= 0xd800 && last <= 0xdbff ? head.slice(0, -1) : head;
}

type Row = Partial<Pick<Question, 'numberLabel' | 'type' | 'stem' | 'options' | 'answer'>>;

// The whole second line before it is cut.
function fullSummary(q: Row): string {
  const stem = text(q.stem);
  if (stem) return stem;
  return list<{ label?: unknown; text?: unknown }>(q.options as unknown)
    .filter((o) => o !== null && typeof o === 'object')
    .map((o) => `${text(o.label)}.${text(o.text)}`)
    .join('  ');
}

/** The row's second line: the stem, or without one the options "A.text" two spaces apart. */
export function rowSummary(q: Row): string {
  return cut(fullSummary(q), SUMMARY);
}

export interface RowView {
  number: string;
  kind: string;
  summary: string;
  /** Whether the summary stops short of its text. */
  cut: boolean;
  answer: string;
}

export function rowView(value: unknown): RowView {
  const q: Row = value !== null && typeof value === 'object' ? (value as Row) : {};
  const full = fullSummary(q);
  const summary = cut(full, SUMMARY);
  return {
    number: text(q.numberLabel),
    kind: kindLabel(q.type),
    summary,
    cut: summary.length < full.length,
    answer: text(q.answer).trim(),
  };
}

/** The one file an upload takes: the first of however many were dropped or chosen. */
export function firstFile(files: ArrayLike<File> | null | undefined): File | null {
  return files && files.length > 0 ? files[0] : null;
}

// --- the panel's runs

/**
 * What a run reads from and tells the panel. A run outlives the panel: what it reads is the
 * latest, the panel stops showing once it is gone, and the toasts and `done` still go through.
 */
export interface ImportSteps {
  reviewId: number;
  toast: ToastApi;
  /** The pasted paper and the preferred type, as they are now. */
  paste(): string;
  type(): string;
  /** Whether an upload, a split or a save of the panel is under way. */
  busy(): boolean;
  /** The busy line; "" when the panel is idle again. */
  setBusy(text: string): void;
  /** The draft on the preview, with these of its questions ticked. */
  showDraft(draft: SplitDraft, selected: Set<number>): void;
  /** A file's text, in the paste box. */
  showText(text: string): void;
  done(review: Review): void;
  /** How often an upload's progress is asked for. */
  progressEveryMs: number;
}

function reviewOf(data: unknown): Review {
  const r = (data as { review?: unknown } | null)?.review;
  if (r === null || typeof r !== 'object' || Array.isArray(r)) throw new UserError('讲评数据无法读取');
  return r as Review;
}

async function apply(steps: ImportSteps, draft: SplitDraft, keep: ReadonlySet<number>): Promise<Review> {
  return reviewOf(await apiRequest(`/api/reviews/${steps.reviewId}/apply`, { body: applyBody(draft, keep) }));
}

/**
 * Splits the paper (the pasted one unless given), then at once applies the whole draft; on a
 * failed apply the draft stays for a retry. A split that lost questions or answers stays on the
 * preview, so the teacher sees it before class. Leaves the busy line to the caller.
 */
async function splitAndApply(steps: ImportSteps, given?: string): Promise<void> {
  const paper = paperText(given ?? steps.paste());
  if (paper === null) {
    steps.toast.push(TOO_LITTLE, 'bad');
    return;
  }
  steps.setBusy(BUSY_SPLIT);
  try {
    const data = await apiRequest<{ draft?: unknown } | null>(`/api/reviews/${steps.reviewId}/split`, {
      body: splitBody(paper, steps.type()),
    });
    const d = asDraft(data?.draft);
    const all = allSelected(d);
    steps.showDraft(d, all);
    if (d.check) {
      steps.toast.push(heldToast(d.check), 'warn');
      return;
    }
    const review = await apply(steps, d, all);
    steps.toast.push(importedToast(d), 'ok');
    steps.done(review);
  } catch (err) {
    toastFailure(steps.toast, err);
  }
}

/** "开始切分": the pasted paper, unless the panel is busy. */
export async function splitPasted(steps: ImportSteps): Promise<void> {
  if (steps.busy()) return;
  await splitAndApply(steps);
  steps.setBusy('');
}

/** A file to text on the service, shown in the paste box, then split and applied like a paste. */
export async function uploadPaper(steps: ImportSteps, file: File | null): Promise<void> {
  if (!file || steps.busy()) return;
  steps.setBusy(BUSY_UPLOAD);
  // A long conversion (a scanned PDF, a photo) tells how far it has come while the upload waits.
  const progress = progressId();
  const stopFollowing = followProgress(
    () => apiRequest(`/api/upload/progress/${progress}`),
    (text) => steps.busy() && steps.setBusy(text),
    steps.progressEveryMs,
  );
  try {
    const form = new FormData();
    form.append('file', file, file.name);
    let data: { text?: unknown; note?: unknown } | null;
    try {
      data = await apiRequest<{ text?: unknown; note?: unknown } | null>(uploadPath(progress), { form });
    } finally {
      stopFollowing();
    }
    const extracted = typeof data?.text === 'string' ? data.text : '';
    steps.showText(extracted);
    steps.toast.push(uploadToast(data?.note, extracted), 'ok');
    await splitAndApply(steps, extracted);
  } catch (err) {
    toastFailure(steps.toast, err);
  }
  steps.setBusy('');
}

/** The preview's "保存 N 道题": the ticked questions of the draft. */
export async function saveDraft(steps: ImportSteps, draft: SplitDraft | null, selected: ReadonlySet<number>): Promise<void> {
  if (!draft || steps.busy() || selected.size === 0) return;
  steps.setBusy(BUSY_SAVE);
  try {
    const review = await apply(steps, draft, selected);
    steps.toast.push('已导入', 'ok');
    steps.done(review);
  } catch (err) {
    toastFailure(steps.toast, err);
  }
  steps.setBusy('');
}
