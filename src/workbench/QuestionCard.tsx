// One listed question: a head that selects and opens it, and a body with the options, the answer
// on demand and the commentary blocks in their fixed order.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import {
  answerOf,
  isAnalyzed,
  list,
  text,
  type Distractor,
  type Id,
  type LongSentence,
  type OptionGloss,
  type Passage,
  type Question,
  type QuestionAnalysis,
  type VocabularyEntry,
} from './model';
import { errorRate, teacherOf, type ClassStats } from './edits';
import { LongBox } from './LongBox';
import { CommentaryEditor, PracticeEditor, QuestionEditor, type QuestionPatch } from './QuestionEditor';
import { practiceOf, withItem, type PracticeItem } from './practice';
import type { OpenVocabulary } from './PassageView';
import { badgeOf, kindLine, staleLine, stemLine } from './questionView';

/** What a card may change, from the workbench; one object for every card, so cards stay memoised. */
export interface CardEdits {
  passages: readonly Passage[];
  pickSpan: (passageId: Id | null) => { start: number; end: number } | string;
  saveQuestion: (id: Id, patch: QuestionPatch) => Promise<boolean>;
  saveCommentary: (id: Id, analysis: QuestionAnalysis, note: string) => Promise<boolean>;
  remove: (id: Id) => void;
  addAfter: (id: Id) => void;
  /** "生成变式题": new practice items after the question; resolves with why items were dropped. */
  practice: (id: Id) => Promise<string[]>;
  /** The question's whole list of practice items, as edited. */
  savePractice: (id: Id, items: Record<string, unknown>[], said: string) => Promise<boolean>;
}

interface Props {
  question: Question;
  edits?: CardEdits;
  selected: boolean;
  readOnly?: boolean;
  onSelect: (id: Id) => void;
  onAnalyze: (id: Id) => void;
  onVocabulary: OpenVocabulary;
}

function Block({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="rd-block">
      <h4 class="rd-block-title">{title}</h4>
      {children}
    </section>
  );
}

function Chevron() {
  return (
    <svg class="rd-q-chevron" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path d="M2.5 4.5 6 8l3.5-3.5" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

/** The pointer for a mouse click; the chip's lower left corner for one made by keyboard. */
function pointOf(e: MouseEvent) {
  if (e.detail === 0 && e.currentTarget instanceof HTMLElement) {
    const box = e.currentTarget.getBoundingClientRect();
    return { x: box.left, y: box.bottom };
  }
  return { x: e.clientX, y: e.clientY };
}

const percent = (v: number) => `${Math.round(v)}%`;

export function QuestionCard({ question: q, selected, readOnly = false, edits, onSelect, onAnalyze, onVocabulary }: Props) {
  const [expanded, setExpanded] = useState(false);
  const [answerShown, setAnswerShown] = useState(false);
  const [mode, setMode] = useState<'view' | 'question' | 'commentary'>('view');
  const [editingItem, setEditingItem] = useState<number | null>(null);
  const [practicing, setPracticing] = useState(false);
  const [dropped, setDropped] = useState<string[]>([]);
  const analyzed = isAnalyzed(q);
  const edited = Boolean(teacherOf(q).editedAt);
  const rate = errorRate(q);
  const canEdit = !readOnly && edits !== undefined;

  const body = () => {
    if (mode === 'question' && edits) {
      return (
        <div class="rd-q-body">
          <QuestionEditor
            q={q}
            passages={edits.passages}
            pickSpan={edits.pickSpan}
            onSave={async (patch) => {
              const ok = await edits.saveQuestion(q.id, patch);
              if (ok) setMode('view');
              return ok;
            }}
            onCancel={() => setMode('view')}
            onDelete={() => edits.remove(q.id)}
            onAddAfter={() => edits.addAfter(q.id)}
          />
        </div>
      );
    }
    if (mode === 'commentary' && edits) {
      return (
        <div class="rd-q-body">
          <CommentaryEditor
            q={q}
            onSave={async (analysis, note) => {
              const ok = await edits.saveCommentary(q.id, analysis, note);
              if (ok) setMode('view');
              return ok;
            }}
            onCancel={() => setMode('view')}
          />
        </div>
      );
    }
    const items = practiceOf(q);
    return (
      <QuestionBody
        q={q}
        practice={
          canEdit && edits
            ? {
                busy: practicing,
                editing: editingItem,
                dropped,
                make: () => {
                  setPracticing(true);
                  setDropped([]);
                  void edits
                    .practice(q.id)
                    .then(setDropped)
                    .finally(() => setPracticing(false));
                },
                edit: setEditingItem,
                save: async (index, item) => {
                  const ok = await edits.savePractice(q.id, withItem(items, index, item), '已保存巩固练习');
                  if (ok) setEditingItem(null);
                  return ok;
                },
                remove: (index) => {
                  if (!window.confirm('确定删除这道巩固练习吗？')) return;
                  void edits.savePractice(q.id, withItem(items, index, null), '已删除巩固练习');
                },
              }
            : undefined
        }
        analyzed={analyzed}
        readOnly={readOnly}
        answerShown={answerShown}
        onToggleAnswer={() => setAnswerShown((v) => !v)}
        onAnalyze={() => {
          // Her own commentary goes only when she says so.
          if (edited && !window.confirm('这道题的讲评老师改过，用 AI 重写会覆盖这些修改。确定重写吗？')) return;
          onAnalyze(q.id);
        }}
        onVocabulary={onVocabulary}
        onEdit={canEdit ? setMode : undefined}
      />
    );
  };

  return (
    <article class={selected ? 'rd-q is-active' : 'rd-q'} data-question={String(q.id)}>
      <button
        type="button"
        class={expanded ? 'rd-q-head is-open' : 'rd-q-head'}
        aria-expanded={expanded}
        onClick={() => {
          onSelect(q.id);
          setExpanded((v) => !v);
        }}
      >
        <span class="rd-q-num">{badgeOf(q)}</span>
        <span class="rd-q-lines">
          <span class="rd-q-stem">{stemLine(q)}</span>
          <span class="rd-q-type">
            {kindLine(q)}
            {staleLine(q) && <span class="rd-q-stale">答案已改</span>}
            {edited && <span class="rd-q-edited">老师已修改</span>}
            {rate !== null && <span class="rd-q-rate">错误率 {percent(rate)}</span>}
          </span>
        </span>
        <Chevron />
      </button>
      {expanded && body()}
    </article>
  );
}

/** What the card does with its practice items; absent where nothing may change. */
interface PracticeActions {
  busy: boolean;
  /** Why the last press dropped items, until the next one. */
  dropped: string[];
  editing: number | null;
  make: () => void;
  edit: (index: number | null) => void;
  save: (index: number, item: PracticeItem) => Promise<boolean>;
  remove: (index: number) => void;
}

interface BodyProps {
  q: Question;
  practice?: PracticeActions;
  analyzed: boolean;
  readOnly: boolean;
  answerShown: boolean;
  onToggleAnswer: () => void;
  onAnalyze: () => void;
  onVocabulary: OpenVocabulary;
  onEdit?: (mode: 'question' | 'commentary') => void;
}

function Share({ stats, label }: { stats: ClassStats | null | undefined; label: string }) {
  const v = stats?.choices?.[label];
  if (typeof v !== 'number') return null;
  return (
    <span class="rd-share" title={`全班 ${percent(v)} 选 ${label}`}>
      <span class="rd-share-bar" style={{ width: `${Math.min(100, v)}%` }} />
      <span class="rd-share-text">{percent(v)}</span>
    </span>
  );
}

/** The practice items after their question, each with its key and reason. */
function PracticeBlock({ items, actions }: { items: PracticeItem[]; actions?: PracticeActions }) {
  return (
    <Block title="巩固练习">
      {items.map((item, i) =>
        actions?.editing === i ? (
          <PracticeEditor key={i} item={item} onSave={(edited) => actions.save(i, edited)} onCancel={() => actions.edit(null)} />
        ) : (
          <div key={i} class="rd-practice" data-practice-item={String(i + 1)}>
            <div class="rd-practice-head">
              <span class="rd-practice-num">变式 {i + 1}</span>
              {actions && (
                <>
                  <button type="button" class="btn btn-quiet btn-sm" onClick={() => actions.edit(i)}>
                    编辑
                  </button>
                  <button type="button" class="btn btn-quiet btn-sm rl-danger" onClick={() => actions.remove(i)}>
                    删除
                  </button>
                </>
              )}
            </div>
            {text(item.passage) && <p class="rd-practice-text">{text(item.passage)}</p>}
            {text(item.stem) && <p class="rd-practice-stem">{text(item.stem)}</p>}
            {list(item.options).length > 0 && (
              <div class="rd-options">
                {list(item.options).map((o, k) => (
                  <div key={k} class={text(o.label) === text(item.answer) ? 'rd-option is-answer' : 'rd-option'}>
                    <span class="rd-option-label">{text(o.label)}.</span>
                    <span class="rd-option-text">{text(o.text)}</span>
                  </div>
                ))}
              </div>
            )}
            <p class="rd-small rd-practice-key">
              <b>答案 {text(item.answer)}</b>
              {text(item.reason) && ` ${text(item.reason)}`}
            </p>
          </div>
        ),
      )}
    </Block>
  );
}

function QuestionBody({ q, practice, analyzed, readOnly, answerShown, onToggleAnswer, onAnalyze, onVocabulary, onEdit }: BodyProps) {
  const a = q.analysis ?? {};
  const answer = answerOf(q);
  const stem = text(q.stem);
  const options = list(q.options);
  const longs = list<LongSentence>(a.longSentences);
  const skill = text(a.skill);
  const reasoning = text(a.reasoning);
  const distractors = list<Distractor>(a.distractors);
  const glosses = list<OptionGloss>(a.optionGlosses);
  const vocab = list<VocabularyEntry>(a.vocabulary).filter((v) => text(v.word) !== '');
  const tips = list<unknown>(a.teachingTips)
    .map(text)
    .filter((t) => t !== '');
  const teacher = teacherOf(q);
  const note = text(teacher.note);
  const stats = teacher.classStats;
  const stale = staleLine(q);
  const items = practiceOf(q);

  return (
    <div class="rd-q-body">
      {stale && (
        <div class="rd-stale" role="note">
          <span>{stale}</span>
          {!readOnly && (
            <button type="button" class="btn btn-primary btn-sm" onClick={onAnalyze}>
              按新答案重写
            </button>
          )}
        </div>
      )}
      {q.type === 'reading' && stem && <p class="rd-q-fullstem">{stem}</p>}
      {options.length > 0 && (
        <div class="rd-options">
          {options.map((o, i) => {
            const label = text(o.label);
            const isAnswer = answerShown && label === answer;
            return (
              <div key={i} class={isAnswer ? 'rd-option is-answer' : 'rd-option'}>
                <span class="rd-option-label">{label}.</span>
                <span class="rd-option-text">{text(o.text) || '（缺选项文本，可在题目里补录）'}</span>
                <Share stats={stats} label={label} />
              </div>
            );
          })}
        </div>
      )}
      <div class="rd-q-actions">
        <button type="button" class="btn btn-quiet btn-sm" onClick={onToggleAnswer}>
          {answerShown ? '隐藏答案' : '查看答案'}
        </button>
        {!readOnly && (
          <button type="button" class="btn btn-ghost btn-sm" onClick={onAnalyze}>
            {teacher.editedAt ? '用 AI 重写' : analyzed ? '重新讲评' : 'AI 讲评'}
          </button>
        )}
        {onEdit && (
          <>
            <button type="button" class="btn btn-quiet btn-sm" onClick={() => onEdit('question')}>
              编辑题目
            </button>
            <button type="button" class="btn btn-quiet btn-sm" onClick={() => onEdit('commentary')}>
              编辑讲评
            </button>
          </>
        )}
        {practice && (
          <button type="button" class="btn btn-quiet btn-sm" disabled={practice.busy} onClick={practice.make}>
            {practice.busy ? '正在生成变式题…' : '生成变式题'}
          </button>
        )}
        {answerShown && answer && <span class="tag tag-ok">答案 {answer}</span>}
      </div>
      {longs.length > 0 && (
        <Block title="长难句翻译">
          {longs.map((s, i) => (
            <LongBox key={i} s={s} full />
          ))}
        </Block>
      )}
      {skill && (
        <Block title="考点">
          <p class="rd-skill">{skill}</p>
        </Block>
      )}
      {reasoning && (
        <Block title="讲评">
          <p class="rd-reasoning">{reasoning}</p>
        </Block>
      )}
      {distractors.length > 0 && (
        <Block title="干扰项">
          {distractors.map((d, i) => (
            <p key={i} class="rd-small">
              <b>{text(d.label)}.</b>
              {typeof stats?.choices?.[text(d.label)] === 'number' && (
                <span class="rd-share-inline">（{percent(stats.choices[text(d.label)])} 选）</span>
              )}{' '}
              {text(d.why)}
            </p>
          ))}
        </Block>
      )}
      {glosses.length > 0 && (
        <Block title="选项词汇">
          {glosses.map((g, i) => {
            const pos = text(g.pos);
            const usage = text(g.usage);
            return (
              <p key={i} class="rd-small">
                <b>
                  {text(g.label)}. {text(g.text)}
                </b>
                {pos && ` ${pos}`} — {text(g.meaning)}
                {usage && <span class="rd-muted">（{usage}）</span>}
              </p>
            );
          })}
        </Block>
      )}
      {vocab.length > 0 && (
        <Block title="重难点词汇">
          <div class="rd-chips">
            {vocab.map((v, i) => (
              <button key={i} type="button" class="rd-vocab-chip" onClick={(e) => onVocabulary(v, pointOf(e))}>
                <span>{text(v.word)}</span>
                {text(v.pos) && <span class="rd-vocab-chip-pos">{text(v.pos)}</span>}
              </button>
            ))}
          </div>
        </Block>
      )}
      {tips.length > 0 && (
        <Block title="教学建议">
          <ul class="rd-tips">
            {tips.map((t, i) => (
              <li key={i}>· {t}</li>
            ))}
          </ul>
        </Block>
      )}
      {note && (
        <Block title="我的补充">
          <p class="rd-reasoning rd-note">{note}</p>
        </Block>
      )}
      {items.length > 0 && <PracticeBlock items={items} actions={practice} />}
      {practice && practice.dropped.length > 0 && (
        <p class="rd-small rd-muted rd-practice-dropped" role="note">
          未通过检查、已丢弃的变式题：{practice.dropped.join('；')}
        </p>
      )}
      {!skill && !analyzed && <p class="rd-placeholder">{readOnly ? '还没有讲评内容。' : '还没有讲评内容，点「AI 讲评」生成。'}</p>}
    </div>
  );
}
