// The left pane: its head with the location and vocabulary tags, the passage tabs and the text.
import { memo } from './memo';
import { useMemo } from 'preact/hooks';
import { highlightFor, passageLabel, text, type Passage, type Question, type Review, type VocabularyEntry } from './model';
import { PassageView, type OpenVocabulary } from './PassageView';

interface Props {
  review: Review;
  passage: Passage | null;
  shownIndex: number;
  selected: Question | null;
  vocabulary: readonly VocabularyEntry[];
  onTab: (index: number) => void;
  onVocabulary: OpenVocabulary;
}

function PassagePanelView({ review, passage, shownIndex, selected, vocabulary, onTab, onVocabulary }: Props) {
  const raw = highlightFor(selected, passage);
  // A new object each draw would make the text recut on every draw.
  const span = useMemo(() => raw, [raw?.start, raw?.end]);
  const located = selected !== null && selected.sourceStart !== null && selected.sourceStart !== undefined;

  return (
    <section class="rd-panel rd-passage">
      <div class="rd-panel-head">
        <span>阅读原文</span>
        <span class="rd-panel-tags">
          {located && <span class="tag tag-brand">已定位第 {text(selected!.numberLabel)} 题</span>}
          {vocabulary.length > 0 ? (
            <span class="tag">{vocabulary.length} 个重点词（虚线下划线可点）</span>
          ) : (
            <span class="tag tag-warn">尚未 AI 讲评，暂无重点词汇</span>
          )}
        </span>
      </div>
      {passage ? (
        <>
          {review.passages.length > 1 && (
            <div class="rd-tabs" role="tablist">
              {review.passages.map((p, i) => (
                <button
                  key={i}
                  type="button"
                  role="tab"
                  aria-selected={i === shownIndex}
                  class={i === shownIndex ? 'rd-tab is-active' : 'rd-tab'}
                  onClick={() => onTab(i)}
                >
                  {passageLabel(p, i)}
                </button>
              ))}
            </div>
          )}
          <PassageView content={text(passage.content)} span={span} vocabulary={vocabulary} onVocabulary={onVocabulary} />
        </>
      ) : (
        <div class="rd-empty">还没有原文，点右上角「导入试卷」开始。</div>
      )}
    </section>
  );
}

export const PassagePanel = memo(PassagePanelView);
