// The left pane: its head with the location and vocabulary tags, the passage tabs and the text.
import { memo } from './memo';
import { useMemo, useState } from 'preact/hooks';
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
  /** Saves a corrected passage text; absent where the text cannot be changed. */
  onSaveText?: (passageId: Passage['id'], content: string) => Promise<boolean>;
}

function TextEditor({ passage, onSave, onDone }: { passage: Passage; onSave: NonNullable<Props['onSaveText']>; onDone: () => void }) {
  const [value, setValue] = useState(text(passage.content));
  const [busy, setBusy] = useState(false);
  return (
    <div class="rd-edit rd-text-edit">
      <textarea class="input rd-edit-passage" aria-label="原文" value={value} onInput={(e) => setValue(e.currentTarget.value)} />
      <div class="rd-edit-actions">
        <span class="muted tiny">改动处之后的定位会随文字移动，被改到的定位会清除。</span>
        <span class="rd-edit-gap" />
        <button type="button" class="btn btn-ghost btn-sm" onClick={onDone}>
          取消
        </button>
        <button
          type="button"
          class="btn btn-primary btn-sm"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            const ok = await onSave(passage.id, value);
            setBusy(false);
            if (ok) onDone();
          }}
        >
          {busy ? '正在保存…' : '保存原文'}
        </button>
      </div>
    </div>
  );
}

function PassagePanelView({ review, passage, shownIndex, selected, vocabulary, onTab, onVocabulary, onSaveText }: Props) {
  const [editing, setEditing] = useState<Passage['id'] | null>(null);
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
          {onSaveText && editing === passage.id ? (
            <TextEditor key={String(passage.id)} passage={passage} onSave={onSaveText} onDone={() => setEditing(null)} />
          ) : (
            <>
              <PassageView content={text(passage.content)} span={span} vocabulary={vocabulary} onVocabulary={onVocabulary} />
              {onSaveText && (
                <div class="rd-text-tools">
                  <button type="button" class="btn btn-quiet btn-sm" onClick={() => setEditing(passage.id)}>
                    编辑原文
                  </button>
                </div>
              )}
            </>
          )}
        </>
      ) : (
        <div class="rd-empty">还没有原文，点右上角「导入试卷」开始。</div>
      )}
    </section>
  );
}

export const PassagePanel = memo(PassagePanelView);
