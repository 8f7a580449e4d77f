// The screen a teacher lectures from. It holds what is drawn of the open review (the shown
// passage, the order of the list, the dialogs, the keys) and hands data and callbacks to its
// panels; the review itself and every call to the service are useWorkbenchReview's.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useToast } from '../frame/toast';
import { ImportPanel } from '../library/ImportPanel';
import { arrangeQuestions, browseOrder, errorRate, selectionSpan } from './edits';
import type { CardEdits } from './QuestionCard';
import { HandoutDialog } from './HandoutDialog';
import { ShareDialog } from './ShareDialog';
import { ResultsDialog } from './ResultsDialog';
import { LectureMode } from './LectureMode';
import { LongSentencePanel } from './LongSentencePanel';
import { listedQuestions, passageIndexOf, shownPassage, type Id, type Question, type Review, type VocabularyEntry } from './model';
import { PassagePanel } from './PassagePanel';
import { rankPaper } from './results';
import type { Point } from './placement';
import { QuestionPanel } from './QuestionPanel';
import { useTitleEdit } from './TitleEditor';
import { WorkbenchHeader, type HeaderDialog } from './WorkbenchHeader';
import { useWorkbenchKeys, type KeysLive } from './useWorkbenchKeys';
import { useWorkbenchReview, type Source } from './useWorkbenchReview';
import { reviewVocabulary } from './vocabulary';
import { WordCard } from './WordCard';
import { WrongList } from './WrongList';
import './workbench.css';
import './questions.css';
import './longbar.css';

interface OpenCard {
  entry: VocabularyEntry;
  at: Point;
  /** Every activation draws a fresh card, so its entrance plays again. */
  serial: number;
}

const wantsLecture = () => /[?&]lecture=1/.test(location.search);

export function WorkbenchScreen(source: Source) {
  const toast = useToast();
  const [shownIndex, setShownIndex] = useState(0);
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

  const { review, loading, readOnly, keptCopy, selectedId, setSelectedId, analyzing, progress, stopping, ink, actions } =
    useWorkbenchReview(source, {
      onLoading: () => setShownIndex(0),
      onLoaded: (r, shown) => {
        if (r.questions.length === 0 && !shown) setImportOpen(true);
        if (wantsLecture()) setLecturing(true);
      },
    });

  // Read inside callbacks that must not be rebuilt on every change (blur, keys, stable props).
  const live = useRef<KeysLive & { shownIndex: number }>({ review, shownIndex, order: [], selectedId, keys: false });
  live.current.review = review;
  live.current.shownIndex = shownIndex;
  live.current.selectedId = selectedId;

  useWorkbenchKeys(live, importOpen, () => setLecturing(true), setSelectedId);

  const selected = useMemo(() => review?.questions.find((q) => q.id === selectedId) ?? null, [review, selectedId]);

  // Any new selection or review brings the selected question's own passage back into view.
  useLayoutEffect(() => {
    if (!review || !selected) return;
    const index = passageIndexOf(review, selected);
    if (index >= 0) setShownIndex(index);
  }, [review, selected]);

  const vocabulary = useMemo(() => (review ? reviewVocabulary(review) : []), [review]);

  const openCard = useCallback((entry: VocabularyEntry, at: Point) => {
    setCard((old) => ({ entry, at, serial: (old?.serial ?? 0) + 1 }));
  }, []);
  const closeCard = useCallback(() => setCard(null), []);

  const select = useCallback((qid: Id) => setSelectedId(qid), []);
  const jump = useCallback((index: number) => setShownIndex(index), []);

  const titleEdit = useTitleEdit(actions.saveTitle);

  const endLecture = useCallback((lastId: Id | null) => {
    setLecturing(false);
    setDeck(null);
    if (lastId !== null) setSelectedId(lastId);
  }, []);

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
      saveQuestion: actions.saveQuestion,
      saveCommentary: actions.saveCommentary,
      remove: (qid) => {
        if (window.confirm('确定删除这道题吗？它的讲评也会一起删除。')) actions.removeQuestion(qid);
      },
      practice: actions.practice,
      savePractice: actions.savePractice,
      addAfter: actions.addAfter,
    };
  }, [readOnly, review?.passages]);

  const closeImport = useCallback((idle: boolean) => {
    setImportOpen(false);
    if (idle) actions.dropIfEmpty();
  }, []);
  const importDone = useCallback((value: Review) => {
    if (actions.imported(value)) setImportOpen(false);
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
  const opens: Record<HeaderDialog, (open: boolean) => void> = {
    import: setImportOpen,
    handout: setHandoutOpen,
    share: setShareOpen,
    results: setResultsOpen,
  };
  live.current.keys = !lecturing && !importOpen && !resultsOpen && !handoutOpen && !shareOpen;

  return (
    <div class="rd-wrap">
      <WorkbenchHeader
        review={review}
        readOnly={readOnly}
        keptCopy={keptCopy}
        titleEdit={titleEdit}
        progress={progress}
        stopping={stopping}
        analyzing={analyzing}
        onStop={actions.stopAnalyzing}
        onLecture={() => setLecturing(true)}
        onOpen={(dialog) => opens[dialog](true)}
        onExportJson={actions.exportJson}
        onSaveLocal={() => void actions.saveLocal()}
        onAnalyzeAll={() => void actions.analyzeAll()}
      />
      <PassagePanel
        review={review}
        passage={passage}
        shownIndex={passage ? review.passages.indexOf(passage) : -1}
        selected={selected}
        vocabulary={vocabulary}
        onSaveText={readOnly ? undefined : actions.savePassage}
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
          onRegenerate={() => void actions.regenerate()}
          onSelect={select}
          onAnalyze={actions.analyzeOne}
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
      {resultsOpen && <ResultsDialog review={review} onSave={actions.saveResults} onClose={() => setResultsOpen(false)} />}
      {importOpen && (
        <ImportPanel reviewId={review.id} hasContent={review.questions.length > 0} onClose={closeImport} onDone={importDone} />
      )}
    </div>
  );
}
