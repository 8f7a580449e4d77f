// "全卷错题": every question of the paper that has the class's results, the worst first, across
// the passage tabs; a row selects its question and "从这里上课" lectures down the list from it.
import { text, type Id } from './model';
import { badgeOf, stemLine } from './questionView';
import type { RankedQuestion } from './results';

interface Props {
  ranked: readonly RankedQuestion[];
  /** Questions of the paper without results, left out of the list. */
  without: number;
  selectedId: Id | null;
  minError: number | null;
  onMinError: (v: number | null) => void;
  onSelect: (id: Id) => void;
  onLecture: (index: number) => void;
  onClose: () => void;
}

/** "只看错误率": every question, or those the class got wrong at least this often. */
export function MinErrorSelect({ minError, onMinError }: { minError: number | null; onMinError: (v: number | null) => void }) {
  return (
    <select
      class="input rd-arrange-select"
      aria-label="只看错误率"
      value={minError === null ? '' : String(minError)}
      onChange={(e) => onMinError(e.currentTarget.value === '' ? null : Number(e.currentTarget.value))}
    >
      <option value="">全部题目</option>
      {[30, 50, 70].map((n) => (
        <option key={n} value={String(n)}>
          只看错误率 ≥ {n}%
        </option>
      ))}
    </select>
  );
}

export function WrongList({ ranked, without, selectedId, minError, onMinError, onSelect, onLecture, onClose }: Props) {
  return (
    <section class="rd-panel rd-qpanel rd-wrong" aria-label="全卷错题">
      <div class="rd-panel-head">
        <span>全卷错题（{ranked.length} 题）</span>
        <span class="rd-arrange">
          <MinErrorSelect minError={minError} onMinError={onMinError} />
          <button type="button" class="btn btn-quiet btn-sm" onClick={onClose}>
            返回题目列表
          </button>
        </span>
      </div>
      <ol class="rd-questions rd-wrong-list">
        {ranked.length === 0 && <li class="rd-empty">{minError === null ? '还没有录入作答数据。' : '没有达到这个错误率的题目。'}</li>}
        {ranked.map((r, i) => (
          <li
            key={r.question.id}
            class={r.question.id === selectedId ? 'rd-wrong-row is-active' : 'rd-wrong-row'}
            data-question={String(r.question.id)}
          >
            <button type="button" class="rd-q-head rd-wrong-pick" onClick={() => onSelect(r.question.id)}>
              <span class="rd-q-num">{badgeOf(r.question)}</span>
              <span class="rd-q-lines">
                {/* Without a stem the first line is already the kind. */}
                <span class="rd-q-stem">{stemLine(r.question)}</span>
                <span class="rd-q-type">
                  {text(r.question.stem) !== '' && r.kind !== '' && <span>{r.kind}</span>}
                  {r.wrong && (
                    <span class="rd-wrong-choice">
                      错选最多 {r.wrong.label}（{Math.round(r.wrong.share)}%）
                    </span>
                  )}
                </span>
              </span>
              <span class="rd-wrong-rate">{Math.round(r.rate)}%</span>
            </button>
            <button type="button" class="btn btn-quiet btn-sm rd-wrong-go" onClick={() => onLecture(i)}>
              从这里上课
            </button>
          </li>
        ))}
        {without > 0 && <li class="rd-wrong-note muted tiny">另有 {without} 题没有作答数据，不在此列。</li>}
      </ol>
    </section>
  );
}
