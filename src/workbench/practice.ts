// Practice for what the class got wrong (巩固练习) without the DOM: the items a question carries,
// what a teacher's edit of one sends, and what a press of "生成变式题" tells her.
import { list, text, type Question, type QuestionOption } from './model';

/** One practice item as the service stores it after its question. */
export interface PracticeItem {
  type?: string | null;
  passage?: string | null;
  stem?: string | null;
  options?: (QuestionOption | null)[] | null;
  answer?: string | null;
  reason?: string | null;
  madeAt?: string | null;
}

/** What the service answers for a press. */
export interface PracticeAnswer {
  review?: unknown;
  added?: number;
  failed?: number;
  failures?: string[];
  tokens?: number;
}

/** The items that follow a question. */
export function practiceOf(q: Question): PracticeItem[] {
  return list<PracticeItem>((q as { practice?: unknown }).practice).filter((i) => typeof i === 'object');
}

/** The item as the edit sends it back: every member the service reads, options without blank rows. */
export function sendableItem(item: PracticeItem): Record<string, unknown> {
  const options = list<QuestionOption>(item.options)
    .map((o) => ({ label: text(o.label).trim(), text: text(o.text) }))
    .filter((o) => o.label !== '' || o.text.trim() !== '');
  const out: Record<string, unknown> = {
    type: text(item.type),
    passage: text(item.passage),
    stem: text(item.stem),
    options,
    answer: text(item.answer).trim(),
    reason: text(item.reason),
  };
  if (text(item.madeAt)) out.madeAt = text(item.madeAt);
  return out;
}

/** The question's items with the one at `index` replaced (or removed when `item` is null). */
export function withItem(items: readonly PracticeItem[], index: number, item: PracticeItem | null): Record<string, unknown>[] {
  const next = items.map(sendableItem);
  if (item === null) next.splice(index, 1);
  else next[index] = sendableItem(item);
  return next;
}

/** A teacher's own check before saving: the service refuses the same, in the same words. */
export function itemProblem(item: PracticeItem): string {
  const answer = text(item.answer).trim();
  if (answer === '') return '请填写答案';
  const labels = list<QuestionOption>(item.options)
    .map((o) => text(o.label).trim().toUpperCase())
    .filter((l) => l !== '');
  if (labels.length > 0 && !labels.includes(answer.toUpperCase())) return `答案 ${answer} 不在选项中`;
  return '';
}

/** Why a press dropped items, each reason once as the service gave it. */
export function droppedOf(data: PracticeAnswer | null | undefined): string[] {
  return list<string>(data?.failures)
    .map(text)
    .filter((f) => f !== '');
}

/** The toast of a press: how many items came, and why the others were dropped. */
export function practiceToast(data: PracticeAnswer | null | undefined): { text: string; tone: 'ok' | 'info' | 'bad' } {
  const added = Number(data?.added ?? 0);
  const failures = droppedOf(data);
  const why = failures.length ? failures.slice(0, 3).join('；') + (failures.length > 3 ? ` 等 ${failures.length} 处` : '') : '';
  if (added <= 0) return { text: why ? `没有生成可用的变式题：${why}` : '没有生成可用的变式题，请稍后再试', tone: 'bad' };
  if (failures.length === 0) return { text: `已生成 ${added} 道变式题`, tone: 'ok' };
  return { text: `已生成 ${added} 道变式题，${failures.length} 道未通过检查已丢弃：${why}`, tone: 'info' };
}
