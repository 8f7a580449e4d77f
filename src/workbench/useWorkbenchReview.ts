// The open review of the workbench and everything it asks of the service: loading it (or the
// device's kept copy, or a file of the review folder), keeping a copy on the device, the AI runs,
// the edits with the version the teacher saw, the strokes, the exports. The screen keeps what is
// only drawn (the panels, the dialogs, the keys) and calls these.
import { useEffect, useMemo, useRef, useState, type Dispatch, type StateUpdater } from 'preact/hooks';
import { getBridge } from '../bridge/bridge';
import { ApiError, apiRequest, downloadFile, errorText, isPlainObject, isTransportFailure, UserError } from '../client/api';
import { useAuth, type User } from '../client/session';
import { workerWanted } from '../frame/appWorker';
import { useNavigate, type NavigateOptions } from '../frame/router';
import { toastFailure, useToast, type ToastApi, type Tone } from '../frame/toast';
import { keepReview, keptReview } from '../library/keptReviews';
import { baseName, loadLocalFile, localFileName } from '../library/localReviews';
import { openedFile } from '../library/openedFiles';
import { exportName } from '../library/reviewListModel';
import { AnalyzeRun, runAnalyzeAll, type Progress, type StepAnswer } from './analyzeRun';
import { analyzeToast, runToast } from './analyzeToast';
import { restoreBody } from './edits';
import { InkBook, type Stroke } from './ink';
import { asReview, withEditedQuestion, type Id, type QuestionAnalysis, type Review } from './model';
import { droppedOf, practiceToast, type PracticeAnswer } from './practice';
import type { QuestionPatch } from './QuestionEditor';

/** A review from the teacher's account, or a file of the desktop's review folder (read-only). */
export type Source = { id: string; local?: undefined } | { local: string; id?: undefined };

export const NOT_KEPT_TEXT = '讲评服务暂时连不上，这份讲评没有存在本机；联网后才能打开。';

/** The review, and whether it is the device's kept copy because the service could not be reached. */
export async function loadReview(source: Source): Promise<{ review: Review; kept: boolean }> {
  if (source.local !== undefined) {
    const folder = getBridge()?.review;
    // In a browser, a file the desktop opened with the installed app.
    const f = folder ? await loadLocalFile(folder, source.local) : openedFile(source.local);
    if (!f) throw new UserError('本机讲评只在桌面程序里可用');
    if (!f.ok) throw new UserError(`${f.name}：${f.reason}`);
    return { review: f.review, kept: false };
  }
  try {
    const data = await apiRequest<{ review?: unknown } | null>(`/api/reviews/${Number(source.id)}`);
    if (!isPlainObject(data?.review)) throw new UserError('讲评数据无法读取');
    return { review: asReview(data!.review), kept: false };
  } catch (err) {
    if (!isTransportFailure(err) || !workerWanted()) throw err;
    const kept = await keptReview(Number(source.id));
    if (!kept) throw new UserError(NOT_KEPT_TEXT);
    return { review: asReview(kept), kept: true };
  }
}

/** Who the kept copies belong to: they are cleared when someone else signs in here. */
export const ownerOf = (user: User | null) => (user ? (user.email ?? user.username ?? '') : null);

/**
 * The review after one question's strokes were saved: they go into its copy, so a later answer
 * that carries the review never takes the teacher back to older strokes, and the answer's version
 * is taken only when it follows the one this copy has. Another review is left as it is.
 */
export function withSavedInk(
  cur: Review | null,
  reviewId: Id,
  qid: Id,
  strokes: readonly Stroke[],
  answer: { version?: unknown; previous?: unknown } | null,
): Review | null {
  if (!cur || cur.id !== reviewId) return cur;
  const version = answer?.version;
  return {
    ...cur,
    version: typeof version === 'number' && cur.version === answer?.previous ? version : cur.version,
    questions: cur.questions.map((q) => (q.id === qid ? { ...q, ink: strokes.length ? strokes : undefined } : q)),
  };
}

/** What a saved passage says: the questions whose span the change wiped, when there are any. */
export function passageSavedToast(answer: Record<string, unknown>): { text: string; tone: Tone } {
  const cleared = Array.isArray(answer.cleared) ? answer.cleared.map(String) : [];
  return cleared.length
    ? { text: `已保存原文；这些题的定位被改动覆盖，已清除：${cleared.join('、')}`, tone: 'info' }
    : { text: '已保存原文', tone: 'ok' };
}

interface Analysis {
  review?: unknown;
  analyzed?: number;
  tokens?: number;
  failed?: number;
  failure?: string;
}

export interface OpenHooks {
  /** A review starts loading: what was shown of the one before goes. */
  onLoading(): void;
  /** It came; `readOnly` for a file of the folder or the device's kept copy. */
  onLoaded(review: Review, readOnly: boolean): void;
}

/** What the actions read when they run, kept current by the hook. */
interface Live {
  review: Review | null;
  analyzing: boolean;
  run: AnalyzeRun | null;
  ink: InkBook | null;
  toast: ToastApi;
  open: OpenHooks;
}

interface Setters {
  review: Dispatch<StateUpdater<Review | null>>;
  selectedId: Dispatch<StateUpdater<Id | null>>;
  analyzing: Dispatch<boolean>;
  progress: Dispatch<Progress | null>;
  stopping: Dispatch<boolean>;
}

/**
 * Everything the workbench asks of the service about the open review. Made once per screen: each
 * action reads the review as it is when called, and each is a bound function, to be handed on as
 * a callback.
 */
class ReviewActions {
  private readonly live: Live;
  private readonly set: Setters;
  private readonly navigate: (to: string, opts?: NavigateOptions) => void;

  constructor(live: Live, set: Setters, navigate: (to: string, opts?: NavigateOptions) => void) {
    this.live = live;
    this.set = set;
    this.navigate = navigate;
  }

  private say = (text: string, tone: Tone, action?: { label: string; run: () => void }) => this.live.toast.push(text, tone, action);
  private fail = (err: unknown) => toastFailure(this.live.toast, err);

  replace = (value: unknown) => {
    if (isPlainObject(value)) this.set.review(asReview(value));
  };

  /** Sends one edit with the version the teacher saw; a newer review elsewhere is said and loaded. */
  private sendEdit = async (path: string, method: string, body: Record<string, unknown> = {}): Promise<Record<string, unknown> | null> => {
    const r = this.live.review;
    if (!r) return null;
    try {
      const data = await apiRequest<Record<string, unknown> | null>(`/api/reviews/${r.id}${path}`, {
        method,
        body: { ...body, version: r.version ?? undefined },
      });
      if (data?.review !== undefined) this.replace(data.review);
      // An edit of one question answers with that question and the review's new version only.
      else if (data?.question !== undefined) this.set.review((old) => (old && withEditedQuestion(old, data)) ?? old);
      return data ?? {};
    } catch (err) {
      this.fail(err);
      if (err instanceof ApiError && err.status === 409) {
        loadReview({ id: String(r.id) }).then(
          (fresh) => !fresh.kept && this.set.review(fresh.review),
          () => {},
        );
      }
      return null;
    }
  };

  /** The undo of "删除本题": the question made again in its place, and selected. */
  private putBack = async (body: Record<string, unknown>) => {
    const known = new Set((this.live.review?.questions ?? []).map((q) => q.id));
    const data = await this.sendEdit('/questions', 'POST', body);
    if (!data) return;
    this.say('已恢复题目', 'ok');
    const now = isPlainObject(data.review) ? asReview(data.review).questions : [];
    const back = now.find((q) => !known.has(q.id));
    if (back) this.set.selectedId(back.id);
  };

  /** Saves an edit and says so; whether it was taken. */
  private saved = async (path: string, body: Record<string, unknown>, said: string): Promise<boolean> => {
    const ok = (await this.sendEdit(path, 'PATCH', body)) !== null;
    if (ok) this.say(said, 'ok');
    return ok;
  };

  analyzeOne = (qid: Id) => {
    const r = this.live.review;
    if (!r) return;
    apiRequest<Analysis>(`/api/reviews/${r.id}/analyze`, { body: { questionIds: [qid] } })
      .then((data) => this.replace(data?.review))
      .catch(this.fail);
  };

  /** "重新生成": one request of the service's size; each press rewrites the oldest commentary. */
  regenerate = async () => {
    const r = this.live.review;
    if (!r || this.live.analyzing) return;
    this.live.analyzing = true;
    this.set.analyzing(true);
    try {
      const data = await apiRequest<Analysis>(`/api/reviews/${r.id}/analyze`, { body: { limit: 20, refresh: true } });
      this.replace(data?.review);
      const said = analyzeToast(data);
      this.say(said.text, said.tone);
    } catch (err) {
      this.fail(err);
    } finally {
      this.live.analyzing = false;
      this.set.analyzing(false);
    }
  };

  /** "AI 讲评全部": steps of the service's size until the paper is done, the teacher stops, or she leaves. */
  analyzeAll = async () => {
    const r = this.live.review;
    if (!r || this.live.analyzing) return;
    const run = new AnalyzeRun();
    this.live.analyzing = true;
    this.live.run = run;
    this.set.analyzing(true);
    this.set.stopping(false);
    const out = await runAnalyzeAll(r, run, {
      send: (body) => apiRequest<StepAnswer>(`/api/reviews/${r.id}/analyze`, { body }),
      onReview: (next) => {
        if (!run.aborted && next.id === this.live.review?.id) this.set.review(next);
      },
      onProgress: (p) => !run.aborted && this.set.progress(p),
    });
    if (this.live.run === run) {
      this.live.run = null;
      this.live.analyzing = false;
    }
    if (run.aborted) return;
    this.set.analyzing(false);
    this.set.progress(null);
    this.set.stopping(false);
    if (out.error && out.written === 0) {
      this.fail(out.error);
      return;
    }
    const said = runToast({ ...out, failure: out.failure || (out.error ? errorText(out.error) : '') });
    this.say(said.text, said.tone);
  };

  stopAnalyzing = () => {
    this.live.run?.stop();
    this.set.stopping(true);
  };

  saveTitle = async (title: string): Promise<boolean> => {
    const r = this.live.review;
    if (!r) return true;
    try {
      await apiRequest(`/api/reviews/${r.id}`, { method: 'PATCH', body: { title } });
      this.set.review((cur) => (cur ? { ...cur, title } : cur));
      this.say('已保存标题', 'ok');
      return true;
    } catch (err) {
      this.fail(err);
      return false;
    }
  };

  exportJson = () => {
    const r = this.live.review;
    if (!r) return;
    downloadFile(`/api/reviews/${r.id}/export`, exportName(r.title)).catch(this.fail);
  };

  saveLocal = async () => {
    const r = this.live.review;
    const folder = getBridge()?.review;
    if (!r || !folder) return;
    try {
      // The same bytes as "导出 JSON", so the folder's file imports anywhere an export does.
      const res = await apiRequest<Response>(`/api/reviews/${r.id}/export`, { raw: true });
      const path = await folder.write(localFileName(r.title), await res.text());
      this.say(`已保存到本机：${baseName(String(path ?? ''))}`, 'ok');
    } catch (err) {
      this.fail(err);
    }
  };

  saveQuestion = (qid: Id, patch: QuestionPatch) => this.saved(`/questions/${qid}`, { ...patch }, '已保存题目');
  saveCommentary = (qid: Id, analysis: QuestionAnalysis, note: string) =>
    this.saved(`/questions/${qid}/analysis`, { analysis, note }, '已保存讲评');
  savePractice = (qid: Id, items: Record<string, unknown>[], said: string) => this.saved(`/questions/${qid}`, { practice: items }, said);

  /** Deletes a question, with an undo that puts it back as it was. */
  removeQuestion = (qid: Id) => {
    // Taken before the delete: afterwards the question and its neighbours are no longer known.
    // The strokes as drawn now, which the review's copy may not have yet.
    const strokes = this.live.ink?.strokes(qid) ?? [];
    const restore = restoreBody(
      (this.live.review?.questions ?? []).map((x) => (x.id === qid ? { ...x, ink: strokes } : x)),
      qid,
    );
    void this.sendEdit(`/questions/${qid}`, 'DELETE').then((data) => {
      if (!data) return;
      const undo = restore ? { label: '撤销', run: () => void this.putBack(restore) } : undefined;
      this.say('已删除题目', 'ok', undo);
    });
  };

  /** "生成变式题": resolves with why items were dropped. */
  practice = async (qid: Id): Promise<string[]> => {
    const r = this.live.review;
    if (!r) return [];
    try {
      const data = await apiRequest<PracticeAnswer | null>(`/api/reviews/${r.id}/questions/${qid}/practice`, { body: { count: 3 } });
      this.replace(data?.review);
      const said = practiceToast(data);
      this.say(said.text, said.tone);
      return droppedOf(data);
    } catch (err) {
      this.fail(err);
      return [];
    }
  };

  addAfter = (qid: Id) => {
    void this.sendEdit('/questions', 'POST', { after: qid, stem: '', options: [] }).then((data) => {
      if (!data) return;
      this.say('已添加一道题，请编辑它的内容', 'ok');
      const qs = this.live.review?.questions ?? [];
      const at = qs.findIndex((q) => q.id === qid);
      if (at >= 0 && qs[at + 1]) this.set.selectedId(qs[at + 1].id);
    });
  };

  savePassage = async (passageId: Id, content: string): Promise<boolean> => {
    const data = await this.sendEdit(`/passages/${passageId}`, 'PATCH', { content });
    if (!data) return false;
    const said = passageSavedToast(data);
    this.say(said.text, said.tone);
    return true;
  };

  saveResults = async (updates: { question: { id: Id }; classStats: unknown }[]): Promise<boolean> => {
    for (const u of updates) {
      if ((await this.sendEdit(`/questions/${u.question.id}`, 'PATCH', { classStats: u.classStats })) === null) return false;
    }
    this.say(`已录入 ${updates.length} 道题的作答数据`, 'ok');
    return true;
  };

  /** One question's strokes, saved whole; the answer's versions keep a current copy current. */
  saveInk = async (qid: Id, strokes: readonly Stroke[]) => {
    const r = this.live.review;
    if (!r) return;
    try {
      const data = await apiRequest<{ version?: unknown; previous?: unknown } | null>(`/api/reviews/${r.id}/questions/${qid}/ink`, {
        method: 'PUT',
        body: { ink: strokes },
      });
      this.set.review((cur) => withSavedInk(cur, r.id, qid, strokes, data));
    } catch (err) {
      throw new UserError(errorText(err));
    }
  };

  // A review made by "新建讲评" whose panel closes with nothing imported would stay in the list
  // as an empty "未命名讲评"; the service deletes it only while it is still untouched.
  dropIfEmpty = () => {
    const r = this.live.review;
    if (!r || r.questions.length > 0 || r.passages.length > 0) return;
    apiRequest<{ deleted?: unknown } | null>(`/api/reviews/${r.id}?ifEmpty=1`, { method: 'DELETE' })
      .then((data) => {
        if (data?.deleted !== true || this.live.review?.id !== r.id) return;
        this.say('没有导入试卷，这份空白讲评未保留', 'info');
        this.navigate('/reviews', { replace: true });
      })
      .catch(() => {
        /* kept: the list leaves an untouched draft out anyway */
      });
  };

  /** The review an import made, and its first question selected; false when it is another's. */
  imported = (value: Review): boolean => {
    const r = asReview(value);
    // An import that finishes after the teacher moved on to another review belongs to that one.
    if (r.id !== this.live.review?.id) return false;
    this.set.review(r);
    this.set.selectedId(r.questions[0]?.id ?? null);
    return true;
  };
}

export function useWorkbenchReview(source: Source, open: OpenHooks) {
  const { id, local } = source;
  const toast = useToast();
  const navigate = useNavigate();
  const { user } = useAuth();
  const [keptCopy, setKeptCopy] = useState(false);
  const readOnly = local !== undefined || keptCopy;
  const [review, setReview] = useState<Review | null>(null);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<Id | null>(null);
  const [analyzing, setAnalyzing] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [stopping, setStopping] = useState(false);

  // Read inside the actions, which are made once and must see the latest.
  const live = useRef<Live>({ review, analyzing: false, run: null, ink: null, toast, open });
  live.current.review = review;
  live.current.toast = toast;
  live.current.open = open;

  useEffect(() => {
    let current = true;
    setLoading(true);
    setSelectedId(null);
    live.current.open.onLoading();
    loadReview(source)
      .then(({ review: r, kept }) => {
        if (!current) return;
        setKeptCopy(kept);
        setReview(r);
        if (r.questions.length > 0) setSelectedId((sel) => sel ?? r.questions[0].id);
        live.current.open.onLoaded(r, local !== undefined || kept);
      })
      .catch((err) => {
        if (!current) return;
        setReview(null);
        toastFailure(live.current.toast, err);
        const toLocal = local !== undefined || (err instanceof UserError && err.message === NOT_KEPT_TEXT);
        navigate(toLocal ? '/local' : '/reviews', { replace: true });
      })
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
      // Leaving the review (another one, sign-out, another screen) starts no further step.
      const running = live.current.run;
      if (running) {
        running.abort();
        live.current.run = null;
        live.current.analyzing = false;
        setAnalyzing(false);
        setProgress(null);
      }
    };
  }, [id, local]);

  // Every review opened from the account is kept on this device, and kept again as it changes, so
  // a lesson can go on without the network. One write at a time; the latest state wins.
  const keeper = useRef<{ busy: boolean; next: Review | null; said: string }>({ busy: false, next: null, said: '' });
  const owner = ownerOf(user);
  useEffect(() => {
    if (readOnly || !review || owner === null || !workerWanted()) return;
    const k = keeper.current;
    k.next = review;
    if (k.busy) return;
    k.busy = true;
    void (async () => {
      while (k.next) {
        const r = k.next;
        k.next = null;
        const out = await keepReview(r, owner);
        // Said once, not at every edit; the review itself is untouched either way.
        if (!out.ok && out.reason !== k.said) live.current.toast.push(out.reason, 'warn');
        k.said = out.ok ? '' : out.reason;
      }
      k.busy = false;
    })();
  }, [review, readOnly, owner]);

  const actions = useMemo(
    () =>
      new ReviewActions(
        live.current,
        { review: setReview, selectedId: setSelectedId, analyzing: setAnalyzing, progress: setProgress, stopping: setStopping },
        navigate,
      ),
    [],
  );

  // The strokes of a review live here from its first load on; a review read again later (after
  // an edit) may carry older ones than the teacher just drew. A local file keeps them for the visit.
  const reviewKey = review ? `${readOnly ? 'local' : 'own'}:${review.id}` : '';
  const ink = useMemo(
    () => (review ? new InkBook(review.questions, readOnly ? null : actions.saveInk) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [reviewKey],
  );
  live.current.ink = ink;
  // A question added or put back brings its strokes with it.
  useEffect(() => {
    if (review) ink?.adopt(review.questions);
  }, [ink, review]);

  return { review, loading, readOnly, keptCopy, selectedId, setSelectedId, analyzing, progress, stopping, ink, actions };
}
