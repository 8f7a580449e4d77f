// The screen a teacher lectures from. It owns every piece of state of the open review and hands
// data and callbacks to its panels, which never reach the service themselves.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { apiRequest, downloadFile } from '../client/api';
import { useNavigate } from '../frame/router';
import { useToast } from '../frame/toast';
import { copyText } from './clipboard';
import { ImportPanel } from './ImportPanel';
import { LongSentencePanel } from './LongSentencePanel';
import { asReview, countAnalyzed, listedQuestions, passageIndexOf, shownPassage, type Id, type Review, type VocabularyEntry } from './model';
import { PassagePanel } from './PassagePanel';
import type { Point } from './placement';
import { QuestionPanel } from './QuestionPanel';
import { TitleEditor } from './TitleEditor';
import { reviewVocabulary } from './vocabulary';
import { WordCard } from './WordCard';
import './workbench.css';
import './questions.css';
import './longbar.css';

interface Analysis {
  review?: unknown;
  analyzed?: number;
  tokens?: number;
}

interface OpenCard {
  entry: VocabularyEntry;
  at: Point;
  /** Every activation draws a fresh card, so its entrance plays again. */
  serial: number;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));
const isReview = (v: unknown) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function WorkbenchScreen({ id }: { id: string }) {
  const toast = useToast();
  const navigate = useNavigate();
  const [review, setReview] = useState<Review | null>(null);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<Id | null>(null);
  const [shownIndex, setShownIndex] = useState(0);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const [analyzing, setAnalyzing] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [card, setCard] = useState<OpenCard | null>(null);

  // Read inside callbacks that must not be rebuilt on every change (blur, keys, stable props).
  const live = useRef({ review, draft, analyzing: false, title: 'idle' as 'idle' | 'editing' | 'saving' });
  live.current.review = review;
  live.current.draft = draft;

  useEffect(() => {
    let current = true;
    setLoading(true);
    setSelectedId(null);
    setShownIndex(0);
    apiRequest<{ review?: unknown } | null>(`/api/reviews/${Number(id)}`)
      .then((data) => {
        if (!current) return;
        if (!isReview(data?.review)) throw new Error('讲评数据无法读取');
        const r = asReview(data!.review);
        setReview(r);
        setDraft(r.title);
        if (r.questions.length > 0) setSelectedId((sel) => sel ?? r.questions[0].id);
        else setImportOpen(true);
      })
      .catch((err) => {
        if (!current) return;
        setReview(null);
        toast.push(messageOf(err), 'bad');
        navigate('/reviews', { replace: true });
      })
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [id]);

  const selected = useMemo(() => review?.questions.find((q) => q.id === selectedId) ?? null, [review, selectedId]);

  // Any new selection or review brings the selected question's own passage back into view.
  useLayoutEffect(() => {
    if (!review || !selected) return;
    const index = passageIndexOf(review, selected);
    if (index >= 0) setShownIndex(index);
  }, [review, selected]);

  const vocabulary = useMemo(() => (review ? reviewVocabulary(review) : []), [review]);

  const replace = useCallback((value: unknown) => {
    if (isReview(value)) setReview(asReview(value));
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
        .catch((err) => toast.push(messageOf(err), 'bad'));
    },
    [replace],
  );

  const analyzeAll = useCallback(
    async (refresh: boolean) => {
      const r = live.current.review;
      if (!r || live.current.analyzing) return;
      live.current.analyzing = true;
      setAnalyzing(true);
      try {
        const data = await apiRequest<Analysis>(`/api/reviews/${r.id}/analyze`, { body: { limit: 20, refresh } });
        replace(data?.review);
        const analyzed = Number(data?.analyzed) || 0;
        toast.push(analyzed ? `已讲评 ${analyzed} 题（消耗 ${Number(data?.tokens) || 0} tokens）` : '没有需要讲评的题目', 'ok');
      } catch (err) {
        toast.push(messageOf(err), 'bad');
      } finally {
        live.current.analyzing = false;
        setAnalyzing(false);
      }
    },
    [replace],
  );

  const saveTitle = useCallback(async () => {
    const r = live.current.review;
    // Enter and the blur that may follow it must send one request, and Escape none.
    if (!r || live.current.title !== 'editing') return;
    live.current.title = 'saving';
    const title = live.current.draft;
    try {
      await apiRequest(`/api/reviews/${r.id}`, { method: 'PATCH', body: { title } });
      live.current.title = 'idle';
      setEditing(false);
      setReview((cur) => (cur ? { ...cur, title } : cur));
      toast.push('已保存标题', 'ok');
    } catch (err) {
      live.current.title = 'editing';
      toast.push(messageOf(err), 'bad');
    }
  }, []);

  const editTitle = useCallback(() => {
    live.current.title = 'editing';
    setEditing(true);
  }, []);

  const cancelTitle = useCallback(() => {
    live.current.title = 'idle';
    setEditing(false);
    setDraft(live.current.review?.title ?? '');
  }, []);

  const share = useCallback(async () => {
    const r = live.current.review;
    if (!r) return;
    try {
      const data = await apiRequest<{ url?: unknown } | null>(`/api/reviews/${r.id}/share`, { method: 'POST' });
      await copyText(typeof data?.url === 'string' ? data.url : String(data?.url ?? ''));
      toast.push('分享链接已复制', 'ok');
    } catch (err) {
      toast.push(messageOf(err), 'bad');
    }
  }, []);

  const exportJson = useCallback(() => {
    const r = live.current.review;
    if (!r) return;
    downloadFile(`/api/reviews/${r.id}/export`, `${r.title}.json`).catch((err) => toast.push(messageOf(err), 'bad'));
  }, []);

  const closeImport = useCallback(() => setImportOpen(false), []);
  const importDone = useCallback((value: Review) => {
    const r = asReview(value);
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
  const listed = listedQuestions(review, passage);

  return (
    <div class="rd-wrap">
      <header class="rd-head">
        <div class="rd-head-main">
          <TitleEditor
            title={review.title}
            editing={editing}
            draft={draft}
            onDraft={setDraft}
            onEdit={editTitle}
            onSave={saveTitle}
            onCancel={cancelTitle}
          />
          <div class="rd-counts muted tiny">
            {review.questions.length} 题 · {review.passages.length} 篇原文 · {countAnalyzed(review)} 题已讲评
          </div>
        </div>
        <div class="rd-actions">
          <button type="button" class="btn btn-ghost btn-sm" onClick={() => setImportOpen(true)}>
            导入试卷
          </button>
          <button type="button" class="btn btn-ghost btn-sm" onClick={exportJson}>
            导出 JSON
          </button>
          <button type="button" class="btn btn-ghost btn-sm" onClick={share}>
            分享
          </button>
          <button type="button" class="btn btn-primary btn-sm" disabled={analyzing} onClick={() => analyzeAll(false)}>
            {analyzing ? '讲评中…' : 'AI 讲评全部'}
          </button>
        </div>
      </header>
      <PassagePanel
        review={review}
        passage={passage}
        shownIndex={passage ? review.passages.indexOf(passage) : -1}
        selected={selected}
        vocabulary={vocabulary}
        onTab={jump}
        onVocabulary={openCard}
      />
      <QuestionPanel
        questions={listed}
        selectedId={selectedId}
        analyzing={analyzing}
        onRegenerate={() => analyzeAll(true)}
        onSelect={select}
        onAnalyze={analyzeOne}
        onVocabulary={openCard}
      />
      <LongSentencePanel review={review} onJump={jump} />
      {card && <WordCard key={card.serial} entry={card.entry} at={card.at} onClose={closeCard} />}
      {importOpen && <ImportPanel reviewId={review.id} hasContent={review.questions.length > 0} onClose={closeImport} onDone={importDone} />}
    </div>
  );
}
