import { cleanup, renderHook, waitFor } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScriptedService } from '../client/scriptedService.fixture';
import { AuthProvider } from '../client/session';
import { ToastProvider } from '../frame/toast';
import type { Stroke } from './ink';
import type { Question, Review } from './model';
import { loadReview, ownerOf, passageSavedToast, useWorkbenchReview, withSavedInk, type OpenHooks } from './useWorkbenchReview';

const svc = new ScriptedService();
beforeAll(() => svc.startAsPageOrigin());
afterAll(() => svc.stop());
beforeEach(() => {
  svc.reset();
  svc.on('GET /api/auth/me', { body: { user: { id: 1, email: 'li@school.cn', username: 'li' } } });
});
afterEach(cleanup);

const question = (id: number, extra: Record<string, unknown> = {}): Question => ({
  id,
  type: 'reading',
  options: [],
  numberLabel: String(id),
  ordinal: id,
  stem: `Q${id}`,
  ...extra,
});
const REVIEW = { id: 7, title: '期中讲评', version: 3, passages: [], questions: [question(21), question(22)] };
const pen: Stroke = { tool: 'pen', color: 'red', box: 'stem', at: 0, x: 0, y: 0, points: [1, 2] };

const toasts = () => [...document.querySelectorAll('.toast')].map((t) => t.textContent);

function open(id = '7') {
  const hooks: OpenHooks = { onLoading: vi.fn(), onLoaded: vi.fn() };
  const wrapper = ({ children }: { children?: ComponentChildren }) => (
    <AuthProvider>
      <ToastProvider>{children}</ToastProvider>
    </AuthProvider>
  );
  const view = renderHook(() => useWorkbenchReview({ id }, hooks), { wrapper });
  return { ...view, hooks };
}

describe('loadReview', () => {
  it('reads the account’s review by its number, with its lists made lists', async () => {
    svc.on('GET /api/reviews/7', { body: { review: { id: 7, title: 't', questions: [question(1)] } } });
    expect(await loadReview({ id: '7' })).toEqual({ review: { id: 7, title: 't', passages: [], questions: [question(1)] }, kept: false });
  });

  it.each([
    ['an answer without a review', { body: { reviews: [] } }, '讲评数据无法读取'],
    ['a review that is a list', { body: { review: [] } }, '讲评数据无法读取'],
    ['the service’s own refusal', { status: 404, body: { error: '讲评不存在' } }, '讲评不存在'],
  ])('refuses %s with its reason', async (_, answer, said) => {
    svc.on('GET /api/reviews/7', answer);
    await expect(loadReview({ id: '7' })).rejects.toThrow(said);
  });

  it('says a file of the review folder is the desktop’s, in a browser that was handed none', async () => {
    await expect(loadReview({ local: '期中.json' })).rejects.toThrow('本机讲评只在桌面程序里可用');
    expect(svc.seen).toEqual([]);
  });
});

describe('the kept copies’ owner', () => {
  it.each([
    ['nobody signed in', null, null],
    ['the address first', { id: 1, email: 'li@school.cn', username: 'li' }, 'li@school.cn'],
    ['the name without an address', { id: 1, username: 'li' }, 'li'],
    ['neither', { id: 1 }, ''],
  ])('%s', (_, user, owner) => {
    expect(ownerOf(user as Parameters<typeof ownerOf>[0])).toBe(owner);
  });
});

describe('withSavedInk', () => {
  const inkOf = (q: object) => (q as { ink?: unknown }).ink;
  const cur: Review = { id: 7, title: 't', version: 3, passages: [], questions: [question(21, { ink: [pen] }), question(22)] };
  it.each([
    ['takes the version that follows its own', { version: 4, previous: 3 }, 4],
    ['keeps its version when another edit came between', { version: 6, previous: 5 }, 3],
    ['keeps its version on an answer without one', null, 3],
  ])('%s', (_, answer, version) => {
    const next = withSavedInk(cur, 7, 22, [pen], answer)!;
    expect(next.version).toBe(version);
    expect(next.questions.map(inkOf)).toEqual([[pen], [pen]]);
  });

  it('clears a question’s strokes when none are left, and leaves another review alone', () => {
    expect(inkOf(withSavedInk(cur, 7, 21, [], null)!.questions[0])).toBeUndefined();
    expect(withSavedInk(cur, 8, 21, [], { version: 4, previous: 3 })).toBe(cur);
    expect(withSavedInk(null, 7, 21, [], null)).toBeNull();
  });
});

describe('passageSavedToast', () => {
  it.each([
    ['no spans wiped', {}, { text: '已保存原文', tone: 'ok' }],
    ['an empty list', { cleared: [] }, { text: '已保存原文', tone: 'ok' }],
    ['not a list', { cleared: '21' }, { text: '已保存原文', tone: 'ok' }],
    ['the questions wiped', { cleared: ['21', 22] }, { text: '已保存原文；这些题的定位被改动覆盖，已清除：21、22', tone: 'info' }],
  ])('%s', (_, answer, said) => {
    expect(passageSavedToast(answer)).toEqual(said);
  });
});

describe('useWorkbenchReview', () => {
  it('loads the review, selects its first question and says it came', async () => {
    svc.on('GET /api/reviews/7', { body: { review: REVIEW } });
    const { result, hooks } = open();
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.review?.title).toBe('期中讲评');
    expect(result.current.selectedId).toBe(21);
    expect(result.current.readOnly).toBe(false);
    expect(hooks.onLoading).toHaveBeenCalledTimes(1);
    expect(hooks.onLoaded).toHaveBeenCalledWith(expect.objectContaining({ id: 7 }), false);
  });

  it('a review that cannot be read is said and left for the list', async () => {
    history.replaceState(null, '', '/reviews/7');
    svc.on('GET /api/reviews/7', { status: 404, body: { error: '讲评不存在' } });
    const { result, hooks } = open();
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.review).toBeNull();
    expect(toasts()).toEqual(['讲评不存在']);
    expect(location.pathname).toBe('/reviews');
    expect(hooks.onLoaded).not.toHaveBeenCalled();
  });

  it('an edit goes with the version seen and its answer’s question is taken in', async () => {
    svc.on('GET /api/reviews/7', { body: { review: REVIEW } });
    svc.on('PATCH /api/reviews/7/questions/22', { body: { question: question(22, { stem: 'Why?' }), version: 4 } });
    const { result } = open();
    await waitFor(() => expect(result.current.review).not.toBeNull());
    const patch = {
      numberLabel: '22',
      type: '',
      stem: 'Why?',
      options: [],
      answer: '',
      passageId: null,
      sourceStart: null,
      sourceEnd: null,
      classStats: null,
    };
    expect(await result.current.actions.saveQuestion(22, patch)).toBe(true);
    expect(JSON.parse(svc.last().body)).toEqual({ ...patch, version: 3 });
    await waitFor(() => expect(result.current.review?.version).toBe(4));
    expect(result.current.review?.questions[1].stem).toBe('Why?');
    expect(toasts()).toEqual(['已保存题目']);
  });

  it('an edit refused as stale is said, and the newer review is loaded in its place', async () => {
    svc.on('GET /api/reviews/7', { body: { review: REVIEW } });
    const { result } = open();
    await waitFor(() => expect(result.current.review).not.toBeNull());
    svc.on('PATCH /api/reviews/7/passages/1', { status: 409, body: { error: '讲评已在别处修改，已为你载入最新版本' } });
    svc.on('GET /api/reviews/7', { body: { review: { ...REVIEW, version: 5, title: '别处改过' } } });
    expect(await result.current.actions.savePassage(1, 'new text')).toBe(false);
    await waitFor(() => expect(result.current.review?.title).toBe('别处改过'));
    expect(result.current.review?.version).toBe(5);
    expect(toasts()).toEqual(['讲评已在别处修改，已为你载入最新版本']);
  });

  it('a question deleted comes back by its undo, selected', async () => {
    svc.on('GET /api/reviews/7', { body: { review: REVIEW } });
    svc.on('DELETE /api/reviews/7/questions/22', { body: { review: { ...REVIEW, version: 4, questions: [question(21)] } } });
    svc.on('POST /api/reviews/7/questions', { body: { review: { ...REVIEW, version: 5, questions: [question(21), question(30)] } } });
    const { result } = open();
    await waitFor(() => expect(result.current.review).not.toBeNull());
    result.current.actions.removeQuestion(22);
    await waitFor(() => expect(toasts()).toEqual(['已删除题目撤销']));
    (document.querySelector('.toast button') as HTMLButtonElement).click();
    await waitFor(() => expect(result.current.selectedId).toBe(30));
    const back = svc.seen.find((s) => s.method === 'POST')!;
    expect(JSON.parse(back.body)).toMatchObject({ after: 21, numberLabel: '22', stem: 'Q22', version: 4 });
  });
});
