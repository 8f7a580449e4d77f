// The long sentences of the whole review under both panes, grouped by passage, translations on
// demand for all of them at once.
import { useMemo, useState } from 'preact/hooks';
import { longSentenceView, type DiscourseView } from './longSentences';
import type { Review } from './model';
import { memo } from './memo';
import { LongBox } from './LongBox';

interface Props {
  review: Review;
  onJump: (index: number) => void;
}

/** The passage as a whole before its sentences: genre and theme at once, the rest on demand. */
function DiscourseBox({ d, full }: { d: DiscourseView; full: boolean }) {
  return (
    <div class="rd-long rd-discourse" data-testid="discourse">
      <div class="rd-discourse-head">
        <b>语篇分析</b>
        {d.summary && ` · ${d.summary}`}
      </div>
      {full && d.paragraphs.length > 0 && (
        <ol class="rd-discourse-paras">
          {d.paragraphs.map((p, i) => (
            <li key={i}>{p}</li>
          ))}
        </ol>
      )}
      {full && d.structure && <div class="rd-discourse-line">结构：{d.structure}</div>}
      {full && d.attitude && <div class="rd-discourse-line">态度：{d.attitude}</div>}
    </div>
  );
}

function LongSentencePanelView({ review, onJump }: Props) {
  const [shown, setShown] = useState(false);
  const view = useMemo(() => longSentenceView(review), [review]);

  if (view.count === 0) {
    return (
      <section class="rd-longbar" data-testid="long-sentences">
        <div class="rd-longbar-head rd-longbar-head-only">
          <span>长难句翻译</span>
          <span class="muted tiny">还没有长难句，点「AI 讲评全部」后按篇生成</span>
        </div>
      </section>
    );
  }

  return (
    <section class="rd-longbar" data-testid="long-sentences">
      <div class="rd-longbar-head">
        <span>长难句翻译（按原文汇总）</span>
        <span class="rd-longbar-tools">
          <span class="muted tiny">{view.count} 句</span>
          <button type="button" class="btn btn-quiet btn-sm" onClick={() => setShown((v) => !v)}>
            {shown ? '隐藏译文' : '显示译文'}
          </button>
        </span>
      </div>
      <div class="rd-longbar-body">
        {view.groups.length > 0
          ? view.groups.map((g) => (
              <div key={g.index} class="rd-longbar-group">
                <button type="button" class="rd-longbar-group-title" title="跳到这篇原文" onClick={() => onJump(g.index)}>
                  {g.label} · {g.sentences.length} 句
                </button>
                {g.discourse && <DiscourseBox d={g.discourse} full={shown} />}
                {g.sentences.map((s, i) => (
                  <LongBox key={i} s={s} full={shown} />
                ))}
              </div>
            ))
          : view.loose.map((s, i) => <LongBox key={i} s={s} full={shown} />)}
      </div>
    </section>
  );
}

/** Redrawn only when the review changes, not on every selection. */
export const LongSentencePanel = memo(LongSentencePanelView);
