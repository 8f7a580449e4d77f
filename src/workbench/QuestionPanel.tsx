// The right pane: the questions of the shown passage, each a card keyed by its question's id so
// that its own state outlives a replacement of the review.
import { memo } from './memo';
import type { Id, Question } from './model';
import type { OpenVocabulary } from './PassageView';
import { QuestionCard, type CardEdits } from './QuestionCard';
import { MinErrorSelect } from './WrongList';

interface Props {
  questions: Question[];
  selectedId: Id | null;
  analyzing: boolean;
  /** A file opened without the service: nothing here may ask for commentary. */
  readOnly?: boolean;
  edits?: CardEdits;
  /** Shown only when the class's results exist. */
  arrange?: {
    byError: boolean;
    minError: number | null;
    onByError: (v: boolean) => void;
    onMinError: (v: number | null) => void;
    /** Opens 全卷错题, the whole paper ranked by error rate. */
    onWholePaper: () => void;
  } | null;
  onRegenerate: () => void;
  onSelect: (id: Id) => void;
  onAnalyze: (id: Id) => void;
  onVocabulary: OpenVocabulary;
}

export function QuestionPanel({
  questions,
  selectedId,
  analyzing,
  readOnly = false,
  edits,
  arrange,
  onRegenerate,
  onSelect,
  onAnalyze,
  onVocabulary,
}: Props) {
  return (
    <section class="rd-panel rd-qpanel">
      <div class="rd-panel-head">
        <span>题目列表（{questions.length} 题）</span>
        {arrange && (
          <span class="rd-arrange">
            <button
              type="button"
              class={arrange.byError ? 'btn btn-quiet btn-sm is-on' : 'btn btn-quiet btn-sm'}
              aria-pressed={arrange.byError}
              onClick={() => arrange.onByError(!arrange.byError)}
            >
              按错误率
            </button>
            <button type="button" class="btn btn-quiet btn-sm" onClick={arrange.onWholePaper}>
              全卷错题
            </button>
            <MinErrorSelect minError={arrange.minError} onMinError={arrange.onMinError} />
          </span>
        )}
        {!readOnly && (
          <button type="button" class="btn btn-quiet btn-sm" disabled={analyzing} onClick={onRegenerate}>
            重新生成
          </button>
        )}
      </div>
      <div class="rd-questions">
        {questions.length === 0 && <div class="rd-empty">这篇原文还没有题目。</div>}
        {questions.map((q) => (
          <Card
            key={q.id}
            question={q}
            selected={q.id === selectedId}
            readOnly={readOnly}
            edits={edits}
            onSelect={onSelect}
            onAnalyze={onAnalyze}
            onVocabulary={onVocabulary}
          />
        ))}
      </div>
    </section>
  );
}

/** Redraws only the cards whose question or selection changed. */
const Card = memo(QuestionCard);
