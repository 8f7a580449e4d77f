// The screen a teacher lectures from. It owns every piece of state of the open review and hands
// data and callbacks to its panels, which never reach the service themselves.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getBridge } from '../bridge/bridge';
import { ApiError, apiRequest, downloadFile, errorText, isTransportFailure, UserError, isPlainObject } from '../client/api';
import { useAuth, type User } from '../client/session';
import { workerWanted } from '../frame/appWorker';
import { keepReview, keptReview } from '../library/keptReviews';
import { baseName, loadLocalFile, localFileName } from '../library/localReviews';
import { openedFile } from '../library/openedFiles';
import { exportName } from '../library/reviewListModel';
import { useNavigate } from '../frame/router';
import { useToast, toastFailure } from '../frame/toast';
import { analyzeToast, runToast } from './analyzeToast';
import { AnalyzeRun, runAnalyzeAll, type Progress, type StepAnswer } from './analyzeRun';
import { ImportPanel } from '../library/ImportPanel';
import { arrangeQuestions, browseOrder, errorRate, restoreBody, selectionSpan, stepFrom } from './edits';
import { revealScroll } from './lecture';
import type { CardEdits } from './QuestionCard';
import { HandoutDialog } from './HandoutDialog';
import { InkBook, type Stroke } from './ink';
import { ShareDialog } from './ShareDialog';
import { ResultsDialog } from './ResultsDialog';
import { LectureMode } from './LectureMode';
import { LongSentencePanel } from './LongSentencePanel';
import {
  asReview,
  countAnalyzed,
  listedQuestions,
  passageIndexOf,
  shownPassage,
  withEditedQuestion,
  type Id,
  type Question,
  type Review,
  type VocabularyEntry,
} from './model';
import { PassagePanel } from './PassagePanel';
import { droppedOf, practiceToast, type PracticeAnswer } from './practice';
import { rankPaper } from './results';
import type { Point } from './placement';
import { QuestionPanel } from './QuestionPanel';
import { TitleEditor, useTitleEdit } from './TitleEditor';
import { reviewVocabulary } from './vocabulary';
import { WordCard } from './WordCard';
import { WrongList } from './WrongList';
import './workbench.css';
import './questions.css';
import './longbar.css';

interface Analysis {
  review?: unknown;
  analyzed?: number;
  tokens?: number;
  failed?: number;
  failure?: string;
}

interface OpenCard {
  entry: VocabularyEntry;
  at: Point;
  /** Every activation draws a fresh card, so its entrance plays again. */
  serial: number;
}

/** A review from the teacher's account, or a file of the desktop's review folder (read-only). */
type Source = { id: string; local?: undefined } | { local: string; id?: undefined };

export const NOT_KEPT_TEXT = '讲评服务暂时连不上，这份讲评没有存在本机；联网后才能打开。';

/** The review, and whether it is the device's kept copy because the service could not be reached. */
async function loadReview(source: Source): Promise<{ review: Review; kept: boolean }> {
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
const ownerOf = (user: User | null) => (user ? (user.email ?? user.username ?? '') : null);

const wantsLecture = () => /[?&]lecture=1/.test(location.search);

const isTyping = (t: EventTarget | null) =>
  t instanceof HTMLElement &&
  (t.isContentEditable || t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement);

/** Focuses the listed head of a question and scrolls its list, never the page, to show it. */
function focusListed(id: Id): boolean {
  const row = document.querySelector<HTMLElement>(`.rd-questions [data-question="${CSS.escape(String(id))}"]`);
  const head = row?.querySelector<HTMLElement>('.rd-q-head');
  const list = row?.closest<HTMLElement>('.rd-questions');
  if (!row || !head || !list) return false;
  head.focus({ preventScroll: true });
  const top = row.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
  list.scrollTop = revealScroll({ top: list.scrollTop, height: list.clientHeight }, { top, height: row.offsetHeight }, 8);
  return true;
}

export function WorkbenchScreen(source: Source) {
  const { id, local } = source;
  const [keptCopy, setKeptCopy] = useState(false);
  const readOnly = local !== undefined || keptCopy;
  const toast = useToast();
  const navigate = useNavigate();
  const { user } = useAuth();
  const [review, setReview] = useState<Review | null>(null);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<Id | null>(null);
  const [shownIndex, setShownIndex] = useState(0);
  const [analyzing, setAnalyzing] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [stopping, setStopping] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [card, setCard] = useState<OpenCard | null>(null);
  const [lecturing, setLecturing] = useState(false);
  const [resultsOpen, setResultsOpen] = useState(false);
  const [handoutOpen, setHandoutOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const [byError, setByError] = useState(false);
  const [minError, setMinError] = useState<number | null>(null);
  const [wholePaper, setWholePaper] = useState(false);
  /** The questions of a lecture started from 全卷错题, and where; null lectures the workbench's list. */
  const [deck, setDeck] = useState<{ questions: Question[]; start: number } | null>(null);
  /** The question whose head takes the focus once it is drawn, after a move by keyboard. */
  const pendingFocus = useRef<{ id: Id; tries: number } | null>(null);

  // Read inside callbacks that must not be rebuilt on every change (blur, keys, stable props).
  const live = useRef({
    review,
    shownIndex,
    analyzing: false,
    run: null as AnalyzeRun | null,
    order: [] as Question[],
    selectedId,
    keys: false,
    ink: null as InkBook | null,
  });
  live.current.review = review;
  live.current.shownIndex = shownIndex;
  live.current.selectedId = selectedId;

  useEffect(() => {
    let current = true;
    setLoading(true);
    setSelectedId(null);
    setShownIndex(0);
    loadReview(source)
      .then(({ review: r, kept }) => {
        if (!current) return;
        setKeptCopy(kept);
        setReview(r);
        const shown = local !== undefined || kept;
        if (r.questions.length > 0) setSelectedId((sel) => sel ?? r.questions[0].id);
        else if (!shown) setImportOpen(true);
        if (wantsLecture()) setLecturing(true);
      })
      .catch((err) => {
        if (!current) return;
        setReview(null);
        toastFailure(toast, err);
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
        if (!out.ok && out.reason !== k.said) toast.push(out.reason, 'warn');
        k.said = out.ok ? '' : out.reason;
      }
      k.busy = false;
    })();
  }, [review, readOnly, owner]);

  // F5 starts the lecture, as it starts a slide show; the page is never reloaded in front of a class.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F5' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      e.preventDefault();
      if (live.current.review && !importOpen) setLecturing(true);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [importOpen]);

  // J and K walk the questions anywhere but in a text field; ↓ and ↑ do while the list has the focus.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!live.current.keys || e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target)) return;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      let by = 0;
      if (key === 'j') by = 1;
      else if (key === 'k') by = -1;
      else if ((key === 'ArrowDown' || key === 'ArrowUp') && document.activeElement?.closest('.rd-questions'))
        by = key === 'ArrowDown' ? 1 : -1;
      if (by === 0) return;
      e.preventDefault();
      const next = stepFrom(live.current.order, live.current.selectedId, by);
      if (!next) return;
      pendingFocus.current = { id: next.id, tries: 0 };
      setSelectedId(next.id);
      // The same question again (an end of the list) draws nothing new: focus it now.
      if (next.id === live.current.selectedId && focusListed(next.id)) pendingFocus.current = null;
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // The moved-to head is drawn once the selection and, for another passage, its tab have rendered.
  useLayoutEffect(() => {
    const p = pendingFocus.current;
    if (!p) return;
    if (focusListed(p.id) || ++p.tries > 3) pendingFocus.current = null;
  });

  const selected = useMemo(() => review?.questions.find((q) => q.id === selectedId) ?? null, [review, selectedId]);

  // Any new selection or review brings the selected question's own passage back into view.
  useLayoutEffect(() => {
    if (!review || !selected) return;
    const index = passageIndexOf(review, selected);
    if (index >= 0) setShownIndex(index);
  }, [review, selected]);

  const vocabulary = useMemo(() => (review ? reviewVocabulary(review) : []), [review]);

  const replace = useCallback((value: unknown) => {
    if (isPlainObject(value)) setReview(asReview(value));
  }, []);

  const openCard = useCallback((entry: VocabularyEntry, at: Point) => {
    setCard((old) => ({ entry, at, serial: (old?.serial ?? 0) + 1 }));
  }, []);
  const closeCard = useCallback(() => setCard(null), []);

  const select = useCallback((qid: Id) => setSelectedId(qid), []);
  const jump = useCallback((index: number) => setShownIndex(index), []);

  const analyzeOne = useCallback(
    (qid: Id) => {
      const r = live.current.review;
      if (!r) return;
      apiRequest<Analysis>(`/api/reviews/${r.id}/analyze`, { body: { questionIds: [qid] } })
        .then((data) => replace(data?.review))
        .catch((err) => toastFailure(toast, err));
    },
    [replace],
  );

  /** "重新生成": one request of the service's size; each press rewrites the oldest commentary. */
  const regenerate = useCallback(async () => {
    const r = live.current.review;
    if (!r || live.current.analyzing) return;
    live.current.analyzing = true;
    setAnalyzing(true);
    try {
      const data = await apiRequest<Analysis>(`/api/reviews/${r.id}/analyze`, { body: { limit: 20, refresh: true } });
      replace(data?.review);
      const said = analyzeToast(data);
      toast.push(said.text, said.tone);
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      live.current.analyzing = false;
      setAnalyzing(false);
    }
  }, [replace]);

  /** "AI 讲评全部": steps of the service's size until the paper is done, the teacher stops, or she leaves. */
  const analyzeAll = useCallback(async () => {
    const r = live.current.review;
    if (!r || live.current.analyzing) return;
    const run = new AnalyzeRun();
    live.current.analyzing = true;
    live.current.run = run;
    setAnalyzing(true);
    setStopping(false);
    const out = await runAnalyzeAll(r, run, {
      send: (body) => apiRequest<StepAnswer>(`/api/reviews/${r.id}/analyze`, { body }),
      onReview: (next) => {
        if (!run.aborted && next.id === live.current.review?.id) setReview(next);
      },
      onProgress: (p) => !run.aborted && setProgress(p),
    });
    if (live.current.run === run) {
      live.current.run = null;
      live.current.analyzing = false;
    }
    if (run.aborted) return;
    setAnalyzing(false);
    setProgress(null);
    setStopping(false);
    if (out.error && out.written === 0) {
      toastFailure(toast, out.error);
      return;
    }
    const said = runToast({ ...out, failure: out.failure || (out.error ? errorText(out.error) : '') });
    toast.push(said.text, said.tone);
  }, []);

  const stopAnalyzing = useCallback(() => {
    live.current.run?.stop();
    setStopping(true);
  }, []);

  const titleEdit = useTitleEdit(async (title) => {
    const r = live.current.review;
    if (!r) return true;
    try {
      await apiRequest(`/api/reviews/${r.id}`, { method: 'PATCH', body: { title } });
      setReview((cur) => (cur ? { ...cur, title } : cur));
      toast.push('已保存标题', 'ok');
      return true;
    } catch (err) {
      toastFailure(toast, err);
      return false;
    }
  });

  const exportJson = useCallback(() => {
    const r = live.current.review;
    if (!r) return;
    downloadFile(`/api/reviews/${r.id}/export`, exportName(r.title)).catch((err) => toastFailure(toast, err));
  }, []);

  const saveLocal = useCallback(async () => {
    const r = live.current.review;
    const folder = getBridge()?.review;
    if (!r || !folder) return;
    try {
      // The same bytes as "导出 JSON", so the folder's file imports anywhere an export does.
      const res = await apiRequest<Response>(`/api/reviews/${r.id}/export`, { raw: true });
      const path = await folder.write(localFileName(r.title), await res.text());
      toast.push(`已保存到本机：${baseName(String(path ?? ''))}`, 'ok');
    } catch (err) {
      toastFailure(toast, err);
    }
  }, []);

  const endLecture = useCallback((lastId: Id | null) => {
    setLecturing(false);
    setDeck(null);
    if (lastId !== null) setSelectedId(lastId);
  }, []);

  /** Sends one edit with the version the teacher saw; a newer review elsewhere is said and loaded. */
  const sendEdit = useCallback(
    async (path: string, method: string, body: Record<string, unknown> = {}): Promise<Record<string, unknown> | null> => {
      const r = live.current.review;
      if (!r) return null;
      try {
        const data = await apiRequest<Record<string, unknown> | null>(`/api/reviews/${r.id}${path}`, {
          method,
          body: { ...body, version: r.version ?? undefined },
        });
        if (data?.review !== undefined) replace(data.review);
        // An edit of one question answers with that question and the review's new version only.
        else if (data?.question !== undefined) setReview((old) => (old && withEditedQuestion(old, data)) ?? old);
        return data ?? {};
      } catch (err) {
        toastFailure(toast, err);
        if (err instanceof ApiError && err.status === 409) {
          loadReview({ id: String(r.id) }).then(
            (fresh) => !fresh.kept && setReview(fresh.review),
            () => {},
          );
        }
        return null;
      }
    },
    [replace],
  );

  /** The undo of "删除本题": the question made again in its place, and selected. */
  const putBack = useCallback(
    async (body: Record<string, unknown>) => {
      const known = new Set((live.current.review?.questions ?? []).map((q) => q.id));
      const data = await sendEdit('/questions', 'POST', body);
      if (!data) return;
      toast.push('已恢复题目', 'ok');
      const now = isPlainObject(data.review) ? asReview(data.review).questions : [];
      const back = now.find((q) => !known.has(q.id));
      if (back) setSelectedId(back.id);
    },
    [sendEdit],
  );

  const edits = useMemo<CardEdits | undefined>(() => {
    if (readOnly || !review) return undefined;
    return {
      passages: review.passages,
      pickSpan: (passageId) => {
        const r = live.current.review;
        const shown = r ? shownPassage(r, live.current.shownIndex) : null;
        if (passageId === null) return '先为这道题选定所属原文';
        if (!shown || shown.id !== passageId) return '请在左侧切换到这道题的原文，再选中文字';
        const box = document.querySelector('.rd-passage .rd-text');
        const sel = window.getSelection();
        const span = box && sel && sel.rangeCount ? selectionSpan(box, sel.getRangeAt(0)) : null;
        return span ?? '请先在左侧原文中选中这道题对应的文字';
      },
      saveQuestion: async (qid, patch) => {
        const ok = (await sendEdit(`/questions/${qid}`, 'PATCH', { ...patch })) !== null;
        if (ok) toast.push('已保存题目', 'ok');
        return ok;
      },
      saveCommentary: async (qid, analysis, note) => {
        const ok = (await sendEdit(`/questions/${qid}/analysis`, 'PATCH', { analysis, note })) !== null;
        if (ok) toast.push('已保存讲评', 'ok');
        return ok;
      },
      remove: (qid) => {
        if (!window.confirm('确定删除这道题吗？它的讲评也会一起删除。')) return;
        // Taken before the delete: afterwards the question and its neighbours are no longer known.
        // The strokes as drawn now, which the review's copy may not have yet.
        const strokes = live.current.ink?.strokes(qid) ?? [];
        const restore = restoreBody(
          (live.current.review?.questions ?? []).map((x) => (x.id === qid ? { ...x, ink: strokes } : x)),
          qid,
        );
        void sendEdit(`/questions/${qid}`, 'DELETE').then((data) => {
          if (!data) return;
          const undo = restore ? { label: '撤销', run: () => void putBack(restore) } : undefined;
          toast.push('已删除题目', 'ok', undo);
        });
      },
      practice: async (qid) => {
        const r = live.current.review;
        if (!r) return [];
        try {
          const data = await apiRequest<PracticeAnswer | null>(`/api/reviews/${r.id}/questions/${qid}/practice`, { body: { count: 3 } });
          replace(data?.review);
          const said = practiceToast(data);
          toast.push(said.text, said.tone);
          return droppedOf(data);
        } catch (err) {
          toastFailure(toast, err);
          return [];
        }
      },
      savePractice: async (qid, items, said) => {
        const ok = (await sendEdit(`/questions/${qid}`, 'PATCH', { practice: items })) !== null;
        if (ok) toast.push(said, 'ok');
        return ok;
      },
      addAfter: (qid) => {
        void sendEdit('/questions', 'POST', { after: qid, stem: '', options: [] }).then((data) => {
          if (!data) return;
          toast.push('已添加一道题，请编辑它的内容', 'ok');
          const qs = live.current.review?.questions ?? [];
          const at = qs.findIndex((q) => q.id === qid);
          if (at >= 0 && qs[at + 1]) setSelectedId(qs[at + 1].id);
        });
      },
    };
  }, [readOnly, review?.passages, sendEdit, putBack, replace]);

  const savePassage = useCallback(
    async (passageId: Id, content: string): Promise<boolean> => {
      const data = await sendEdit(`/passages/${passageId}`, 'PATCH', { content });
      if (!data) return false;
      const cleared = Array.isArray(data.cleared) ? data.cleared.map(String) : [];
      toast.push(
        cleared.length ? `已保存原文；这些题的定位被改动覆盖，已清除：${cleared.join('、')}` : '已保存原文',
        cleared.length ? 'info' : 'ok',
      );
      return true;
    },
    [sendEdit],
  );

  const saveResults = useCallback(
    async (updates: { question: { id: Id }; classStats: unknown }[]): Promise<boolean> => {
      for (const u of updates) {
        if ((await sendEdit(`/questions/${u.question.id}`, 'PATCH', { classStats: u.classStats })) === null) return false;
      }
      toast.push(`已录入 ${updates.length} 道题的作答数据`, 'ok');
      return true;
    },
    [sendEdit],
  );

  /** One question's strokes, saved whole; the answer's versions keep a current copy current. */
  const saveInk = useCallback(async (qid: Id, strokes: readonly Stroke[]) => {
    const r = live.current.review;
    if (!r) return;
    try {
      const data = await apiRequest<{ version?: unknown; previous?: unknown } | null>(`/api/reviews/${r.id}/questions/${qid}/ink`, {
        method: 'PUT',
        body: { ink: strokes },
      });
      const version = data?.version;
      // The review's copy carries what was saved, so a later answer that carries the review
      // (and the strokes the service keeps) never takes the teacher back to older strokes.
      setReview((cur) =>
        cur && cur.id === r.id
          ? {
              ...cur,
              version: typeof version === 'number' && cur.version === data?.previous ? version : cur.version,
              questions: cur.questions.map((q) => (q.id === qid ? { ...q, ink: strokes.length ? strokes : undefined } : q)),
            }
          : cur,
      );
    } catch (err) {
      throw new UserError(errorText(err));
    }
  }, []);
  // The strokes of a review live here from its first load on; a review read again later (after
  // an edit) may carry older ones than the teacher just drew. A local file keeps them for the visit.
  const reviewKey = review ? `${readOnly ? 'local' : 'own'}:${review.id}` : '';
  const ink = useMemo(
    () => (review ? new InkBook(review.questions, readOnly ? null : saveInk) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [reviewKey],
  );
  live.current.ink = ink;
  // A question added or put back brings its strokes with it.
  useEffect(() => {
    if (review) ink?.adopt(review.questions);
  }, [ink, review]);

  // A review made by "新建讲评" whose panel closes with nothing imported would stay in the list
  // as an empty "未命名讲评"; the service deletes it only while it is still untouched.
  const closeImport = useCallback(
    (idle: boolean) => {
      setImportOpen(false);
      const r = live.current.review;
      if (!idle || !r || r.questions.length > 0 || r.passages.length > 0) return;
      apiRequest<{ deleted?: unknown } | null>(`/api/reviews/${r.id}?ifEmpty=1`, { method: 'DELETE' })
        .then((data) => {
          if (data?.deleted !== true || live.current.review?.id !== r.id) return;
          toast.push('没有导入试卷，这份空白讲评未保留', 'info');
          navigate('/reviews', { replace: true });
        })
        .catch(() => {
          /* kept: the list leaves an untouched draft out anyway */
        });
    },
    [navigate],
  );
  const importDone = useCallback((value: Review) => {
    const r = asReview(value);
    // An import that finishes after the teacher moved on to another review belongs to that one.
    if (r.id !== live.current.review?.id) return;
    setReview(r);
    setImportOpen(false);
    setSelectedId(r.questions[0]?.id ?? null);
  }, []);

  if (loading) {
    return (
      <div class="page">
        <div class="skeleton rd-skeleton" aria-busy="true" />
      </div>
    );
  }
  if (!review) return null;

  const passage = shownPassage(review, shownIndex);
  const hasResults = review.questions.some((q) => errorRate(q) !== null);
  const listed = arrangeQuestions(listedQuestions(review, passage), hasResults && byError, hasResults ? minError : null);
  const lectured = arrangeQuestions(review.questions, hasResults && byError, hasResults ? minError : null);
  const paper = hasResults && wholePaper ? rankPaper(review.questions, minError) : null;
  const paperList = paper ? paper.ranked.map((r) => r.question) : null;
  live.current.order = paperList ?? browseOrder(review, hasResults && byError, hasResults ? minError : null);
  live.current.keys = !lecturing && !importOpen && !resultsOpen && !handoutOpen && !shareOpen;

  return (
    <div class="rd-wrap">
      <header class="rd-head">
        <div class="rd-head-main">
          {readOnly ? <h1 class="rd-title is-static">{review.title}</h1> : <TitleEditor title={review.title} edit={titleEdit} />}
          <div class="rd-counts muted tiny">
            {review.questions.length} 题 · {review.passages.length} 篇原文 · {countAnalyzed(review)} 题已讲评
          </div>
          {progress && (
            <div class="rd-progress" role="status">
              <span class="rd-progress-bar" aria-hidden="true">
                <span style={{ width: `${progress.total ? (100 * progress.done) / progress.total : 0}%` }} />
              </span>
              <span>
                正在讲评 {progress.done} / {progress.total} 题{stopping ? '，这一步写完就停' : ''}
              </span>
              <button type="button" class="btn btn-quiet btn-sm" disabled={stopping} onClick={stopAnalyzing}>
                停止
              </button>
            </div>
          )}
          {readOnly && (
            <div class="rd-local-note">
              {keptCopy
                ? '本机保存的副本：讲评服务暂时连不上，可以查看和上课；编辑、AI 讲评和分享需要联网。'
                : '本机文件：可以查看和上课；AI 讲评、分享和重命名需要联网，在「我的讲评」里进行。'}
            </div>
          )}
        </div>
        <div class="rd-actions">
          <button type="button" class="btn btn-ghost btn-sm" title="F5" onClick={() => setLecturing(true)}>
            上课
          </button>
          {!readOnly && (
            <>
              <button type="button" class="btn btn-ghost btn-sm" onClick={() => setImportOpen(true)}>
                导入试卷
              </button>
              <button type="button" class="btn btn-ghost btn-sm" onClick={exportJson}>
                导出 JSON
              </button>
              <button type="button" class="btn btn-ghost btn-sm" onClick={() => setHandoutOpen(true)}>
                导出讲义
              </button>
              {getBridge() && (
                <button type="button" class="btn btn-ghost btn-sm" onClick={() => void saveLocal()}>
                  保存到本机
                </button>
              )}
              <button type="button" class="btn btn-ghost btn-sm" onClick={() => setShareOpen(true)}>
                分享
              </button>
              <button type="button" class="btn btn-ghost btn-sm" onClick={() => setResultsOpen(true)}>
                录入成绩
              </button>
              <button type="button" class="btn btn-primary btn-sm" disabled={analyzing} onClick={() => void analyzeAll()}>
                {analyzing ? '讲评中…' : 'AI 讲评全部'}
              </button>
            </>
          )}
        </div>
      </header>
      <PassagePanel
        review={review}
        passage={passage}
        shownIndex={passage ? review.passages.indexOf(passage) : -1}
        selected={selected}
        vocabulary={vocabulary}
        onSaveText={readOnly ? undefined : savePassage}
        onTab={jump}
        onVocabulary={openCard}
      />
      {paper && paperList ? (
        <WrongList
          ranked={paper.ranked}
          without={paper.without}
          selectedId={selectedId}
          minError={minError}
          onMinError={setMinError}
          onSelect={select}
          onLecture={(start) => {
            setDeck({ questions: paperList, start });
            setLecturing(true);
          }}
          onClose={() => setWholePaper(false)}
        />
      ) : (
        <QuestionPanel
          questions={listed}
          selectedId={selectedId}
          analyzing={analyzing}
          readOnly={readOnly}
          edits={edits}
          arrange={
            hasResults
              ? { byError, minError, onByError: setByError, onMinError: setMinError, onWholePaper: () => setWholePaper(true) }
              : null
          }
          onRegenerate={() => void regenerate()}
          onSelect={select}
          onAnalyze={analyzeOne}
          onVocabulary={openCard}
        />
      )}
      <LongSentencePanel review={review} onJump={jump} />
      {card && <WordCard key={card.serial} entry={card.entry} at={card.at} onClose={closeCard} />}
      {lecturing && (
        <LectureMode
          review={review}
          questions={deck?.questions ?? lectured}
          startIndex={
            deck
              ? deck.start
              : Math.max(
                  0,
                  lectured.findIndex((q) => q.id === selectedId),
                )
          }
          vocabulary={vocabulary}
          ink={ink!}
          onExit={endLecture}
        />
      )}
      {handoutOpen && (
        <HandoutDialog
          source={{ reviewId: review.id }}
          title={review.title}
          onDone={(text, kind) => toast.push(text, kind)}
          onClose={() => setHandoutOpen(false)}
        />
      )}
      {shareOpen && (
        <ShareDialog reviewId={review.id} onDone={(text, tone) => toast.push(text, tone)} onClose={() => setShareOpen(false)} />
      )}
      {resultsOpen && <ResultsDialog review={review} onSave={saveResults} onClose={() => setResultsOpen(false)} />}
      {importOpen && (
        <ImportPanel reviewId={review.id} hasContent={review.questions.length > 0} onClose={closeImport} onDone={importDone} />
      )}
    </div>
  );
}
