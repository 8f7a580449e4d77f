// The card in edit mode: the question as printed (number, kind, stem, options, answer, passage
// and span, the class's shares), or its commentary block by block with the teacher's own note.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import {
  distractorLines,
  glossLines,
  longLines,
  parseDistractors,
  parseGlosses,
  parseLongs,
  parseTips,
  parseVocabulary,
  movedOption,
  relettered,
  teacherOf,
  typedClassStats,
  vocabularyLines,
  withNewOption,
  type ClassStats,
} from './edits';
import {
  KIND_LABELS,
  list,
  passageLabel,
  text,
  type Id,
  type Passage,
  type Question,
  type QuestionAnalysis,
  type QuestionOption,
} from './model';
import { itemProblem, type PracticeItem } from './practice';

export interface QuestionPatch {
  numberLabel: string;
  type: string;
  stem: string;
  options: { label: string; text: string }[];
  answer: string;
  passageId: Id | null;
  sourceStart: number | null;
  sourceEnd: number | null;
  classStats: ClassStats | null;
}

type Span = { start: number; end: number };

interface QuestionProps {
  q: Question;
  passages: readonly Passage[];
  /** The selection in the shown passage as a span of the given passage, or the reason it is none. */
  pickSpan: (passageId: Id | null) => Span | string;
  onSave: (patch: QuestionPatch) => Promise<boolean>;
  onCancel: () => void;
  onDelete: () => void;
  onAddAfter: () => void;
}

interface EntryProps {
  label: string;
  value: string;
  set: (text: string) => void;
}

/** A one-line entry under its label; narrow ones hold a number or a letter. */
function Entry({ label, value, set, narrow, decimal }: EntryProps & { narrow?: boolean; decimal?: boolean }) {
  return (
    <label class={narrow ? 'rd-edit-field rd-edit-narrow' : 'rd-edit-field'}>
      <span>{label}</span>
      <input class="input" inputMode={decimal ? 'decimal' : undefined} value={value} onInput={(e) => set(e.currentTarget.value)} />
    </label>
  );
}

/** A text area under its label, with the format of its lines when it has one. */
function TextEntry({ label, value, set, hint }: EntryProps & { hint?: string }) {
  return (
    <label class="rd-edit-field">
      <span>
        {label}
        {hint && <em class="rd-edit-hint">{hint}</em>}
      </span>
      <textarea class="input rd-edit-text" value={value} onInput={(e) => set(e.currentTarget.value)} />
    </label>
  );
}

/** Cancel and save, at the row's far end. */
function SaveButtons({ busy, onCancel, onSave }: { busy: boolean; onCancel: () => void; onSave: () => Promise<void> }) {
  return (
    <>
      <span class="rd-edit-gap" />
      <button type="button" class="btn btn-ghost btn-sm" onClick={onCancel}>
        取消
      </button>
      <button type="button" class="btn btn-primary btn-sm" disabled={busy} onClick={() => void onSave()}>
        {busy ? '正在保存…' : '保存'}
      </button>
    </>
  );
}

/** Why the save did not go; nothing while there is no reason. */
function Problem({ text }: { text: string }) {
  return text ? (
    <p class="rd-edit-problem" role="alert">
      {text}
    </p>
  ) : null;
}

function RowButton({ label, mark, onClick }: { label: string; mark: string; onClick: () => void }) {
  return (
    <button type="button" class="btn btn-quiet btn-sm" aria-label={label} onClick={onClick}>
      {mark}
    </button>
  );
}

type Option = { label: string; text: string };

/** An editor's options as typed, and the change of one part of one of them. */
function useOptions(given: readonly (QuestionOption | null)[] | null | undefined) {
  const [options, setOptions] = useState<Option[]>(() => list(given).map((o) => ({ label: text(o.label), text: text(o.text) })));
  const setOption = (i: number, part: keyof Option, value: string) =>
    setOptions((os) => os.map((o, k) => (k === i ? { ...o, [part]: value } : o)));
  return [options, setOptions, setOption] as const;
}

/** One option's label and text; what else its row holds comes after them. */
function OptionRow({
  index,
  option,
  onPart,
  children,
}: {
  index: number;
  option: Option;
  onPart: (i: number, part: keyof Option, value: string) => void;
  children: ComponentChildren;
}) {
  return (
    <div class="rd-edit-option">
      <input
        class="input rd-edit-label"
        aria-label={`选项 ${index + 1} 标号`}
        value={option.label}
        onInput={(e) => onPart(index, 'label', e.currentTarget.value)}
      />
      <input
        class="input"
        aria-label={`选项 ${option.label} 内容`}
        value={option.text}
        onInput={(e) => onPart(index, 'text', e.currentTarget.value)}
      />
      {children}
    </div>
  );
}

/** A new option at the end, lettered after the ones before it. */
function AddOption({ onAdd }: { onAdd: (update: (os: Option[]) => Option[]) => void }) {
  return (
    <button type="button" class="btn btn-ghost btn-sm" onClick={() => onAdd(withNewOption)}>
      添加选项
    </button>
  );
}

function KindSelect({ value, onValue }: { value: string; onValue: (kind: string) => void }) {
  return (
    <label class="rd-edit-field">
      <span>题型</span>
      <select class="input" value={value} onChange={(e) => onValue(e.currentTarget.value)}>
        <option value="">（不标注）</option>
        {Object.entries(KIND_LABELS).map(([k, label]) => (
          <option key={k} value={k}>
            {label}
          </option>
        ))}
      </select>
    </label>
  );
}

function PassageSelect({ passages, value, onValue }: { passages: readonly Passage[]; value: Id | null; onValue: (id: Id | null) => void }) {
  return (
    <label class="rd-edit-field">
      <span>所属原文</span>
      <select
        class="input"
        value={value === null ? '' : String(value)}
        onChange={(e) => {
          const v = e.currentTarget.value;
          const p = passages.find((x) => String(x.id) === v);
          onValue(p ? p.id : null);
        }}
      >
        <option value="">（不属于原文）</option>
        {passages.map((p, i) => (
          <option key={String(p.id)} value={String(p.id)}>
            {passageLabel(p, i)}
          </option>
        ))}
      </select>
    </label>
  );
}

interface SharedOptionsProps {
  options: Option[];
  setOptions: (update: (os: Option[]) => Option[]) => void;
  setOption: (i: number, part: keyof Option, value: string) => void;
  /** The class's share of each option by its label, as typed. */
  shares: Record<string, string>;
  setShares: (update: (s: Record<string, string>) => Record<string, string>) => void;
}

/** The question's options, each with the class's share, moved, deleted, added and lettered anew. */
function SharedOptions({ options, setOptions, setOption, shares, setShares }: SharedOptionsProps) {
  return (
    <div class="rd-edit-field">
      <span>选项（比例为全班选择该项的百分比，可不填）</span>
      {options.map((o, i) => (
        <OptionRow key={i} index={i} option={o} onPart={setOption}>
          <input
            class="input rd-edit-share"
            aria-label={`选项 ${o.label} 比例`}
            inputMode="decimal"
            placeholder="%"
            value={shares[o.label] ?? ''}
            onInput={(e) => {
              const v = e.currentTarget.value;
              setShares((s) => ({ ...s, [o.label]: v }));
            }}
          />
          <RowButton label="上移" mark="↑" onClick={() => setOptions((os) => movedOption(os, i, -1))} />
          <RowButton label="下移" mark="↓" onClick={() => setOptions((os) => movedOption(os, i, 1))} />
          <RowButton label={`删除选项 ${o.label}`} mark="✕" onClick={() => setOptions((os) => os.filter((_, k) => k !== i))} />
        </OptionRow>
      ))}
      <div class="rd-edit-actions-left">
        <AddOption onAdd={setOptions} />
        <button type="button" class="btn btn-quiet btn-sm" onClick={() => setOptions(relettered)}>
          按顺序重排 A B C D
        </button>
      </div>
    </div>
  );
}

/** Where in its passage the question is answered: taken from the selection there, or cleared. */
function SpanField({ span, onTake, onClear }: { span: Span | null; onTake: () => void; onClear: () => void }) {
  return (
    <div class="rd-edit-field">
      <span>原文定位</span>
      <div class="rd-edit-span">
        <span class="muted tiny">{span ? `第 ${span.start}–${span.end} 字` : '未定位'}</span>
        {/* Pressing would move the focus, and with it the selection this button reads. */}
        <button type="button" class="btn btn-ghost btn-sm" onMouseDown={(e) => e.preventDefault()} onClick={onTake}>
          设为本题定位
        </button>
        {span && (
          <button type="button" class="btn btn-quiet btn-sm" onClick={onClear}>
            清除定位
          </button>
        )}
      </div>
    </div>
  );
}

export function QuestionEditor({ q, passages, pickSpan, onSave, onCancel, onDelete, onAddAfter }: QuestionProps) {
  const [numberLabel, setNumberLabel] = useState(text(q.numberLabel));
  const [type, setType] = useState(text(q.type));
  const [stem, setStem] = useState(text(q.stem));
  const [options, setOptions, setOption] = useOptions(q.options);
  const [answer, setAnswer] = useState(text(q.answer));
  const [passageId, setPassageId] = useState<Id | null>(q.passageId ?? null);
  const [span, setSpan] = useState<Span | null>(
    typeof q.sourceStart === 'number' && typeof q.sourceEnd === 'number' ? { start: q.sourceStart, end: q.sourceEnd } : null,
  );
  const stats = teacherOf(q).classStats;
  const [shares, setShares] = useState<Record<string, string>>(() =>
    Object.fromEntries(Object.entries(stats?.choices ?? {}).map(([k, v]) => [k, String(v)])),
  );
  const [errorRate, setErrorRate] = useState(typeof stats?.errorRate === 'number' ? String(stats.errorRate) : '');
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');

  const takeSpan = () => {
    const got = pickSpan(passageId);
    if (typeof got === 'string') setProblem(got);
    else {
      setProblem('');
      setSpan(got);
    }
  };

  const save = async () => {
    const typed = typedClassStats(
      shares,
      options.map((o) => o.label),
      errorRate,
    );
    if (!typed.ok) return setProblem(typed.error);
    setProblem('');
    setBusy(true);
    await onSave({
      numberLabel,
      type,
      stem,
      options,
      answer,
      passageId,
      sourceStart: span?.start ?? null,
      sourceEnd: span?.end ?? null,
      classStats: typed.classStats,
    });
    setBusy(false);
  };

  return (
    <div class="rd-edit" data-testid="question-editor">
      <div class="rd-edit-row">
        <Entry label="题号" narrow value={numberLabel} set={setNumberLabel} />
        <KindSelect value={type} onValue={setType} />
        <PassageSelect
          passages={passages}
          value={passageId}
          onValue={(id) => {
            setPassageId(id);
            setSpan(null);
          }}
        />
      </div>
      <TextEntry label="题干" value={stem} set={setStem} />
      <SharedOptions options={options} setOptions={setOptions} setOption={setOption} shares={shares} setShares={setShares} />
      <div class="rd-edit-row">
        <Entry label="答案" narrow value={answer} set={setAnswer} />
        <Entry label="错误率 %" narrow decimal value={errorRate} set={setErrorRate} />
        <SpanField span={span} onTake={takeSpan} onClear={() => setSpan(null)} />
      </div>
      <Problem text={problem} />
      <div class="rd-edit-actions">
        <button type="button" class="btn btn-ghost btn-sm rl-danger" onClick={onDelete}>
          删除本题
        </button>
        <button type="button" class="btn btn-ghost btn-sm" onClick={onAddAfter}>
          在后面加一题
        </button>
        <SaveButtons busy={busy} onCancel={onCancel} onSave={save} />
      </div>
    </div>
  );
}

interface CommentaryProps {
  q: Question;
  onSave: (analysis: QuestionAnalysis, note: string) => Promise<boolean>;
  onCancel: () => void;
}

export function CommentaryEditor({ q, onSave, onCancel }: CommentaryProps) {
  const a = q.analysis ?? {};
  const [answer, setAnswer] = useState(text(a.answer));
  const [skill, setSkill] = useState(text(a.skill));
  const [reasoning, setReasoning] = useState(text(a.reasoning));
  const [distractors, setDistractors] = useState(distractorLines(list(a.distractors)));
  const [glosses, setGlosses] = useState(glossLines(list(a.optionGlosses)));
  const [vocabulary, setVocabulary] = useState(vocabularyLines(list(a.vocabulary)));
  const [tips, setTips] = useState(list<unknown>(a.teachingTips).map(text).join('\n'));
  const [longs, setLongs] = useState(longLines(list(a.longSentences)));
  const [note, setNote] = useState(text(teacherOf(q).note));
  const [busy, setBusy] = useState(false);

  const save = async () => {
    setBusy(true);
    await onSave(
      {
        answer,
        skill,
        reasoning,
        distractors: parseDistractors(distractors),
        optionGlosses: parseGlosses(glosses),
        vocabulary: parseVocabulary(vocabulary),
        teachingTips: parseTips(tips),
        longSentences: parseLongs(longs),
      },
      note,
    );
    setBusy(false);
  };

  return (
    <div class="rd-edit" data-testid="commentary-editor">
      <div class="rd-edit-row">
        <Entry label="答案" narrow value={answer} set={setAnswer} />
        <Entry label="考点" value={skill} set={setSkill} />
      </div>
      <TextEntry label="讲评" value={reasoning} set={setReasoning} />
      <TextEntry label="干扰项" value={distractors} set={setDistractors} hint="每行一项：B：为什么错" />
      <TextEntry label="选项词汇" value={glosses} set={setGlosses} hint="每行：A | 选项 | 词性 | 释义 | 用法" />
      <TextEntry label="重难点词汇" value={vocabulary} set={setVocabulary} hint="每行：单词 | 词性 | 释义1；释义2 | 用法" />
      <TextEntry label="长难句" value={longs} set={setLongs} hint="每行：句子 | 结构分析 | 翻译" />
      <TextEntry label="教学建议" value={tips} set={setTips} hint="每行一条" />
      <TextEntry label="我的补充" value={note} set={setNote} />
      <div class="rd-edit-actions">
        <SaveButtons busy={busy} onCancel={onCancel} onSave={save} />
      </div>
    </div>
  );
}

interface PracticeProps {
  item: PracticeItem;
  onSave: (item: PracticeItem) => Promise<boolean>;
  onCancel: () => void;
}

/** A practice item in edit mode: the question editor's fields, with its own passage and reason. */
export function PracticeEditor({ item, onSave, onCancel }: PracticeProps) {
  const [passage, setPassage] = useState(text(item.passage));
  const [stem, setStem] = useState(text(item.stem));
  const [options, setOptions, setOption] = useOptions(item.options);
  const [answer, setAnswer] = useState(text(item.answer));
  const [reason, setReason] = useState(text(item.reason));
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');

  const save = async () => {
    const edited: PracticeItem = { ...item, passage, stem, options, answer, reason };
    const wrong = itemProblem(edited);
    if (wrong) return setProblem(wrong);
    setProblem('');
    setBusy(true);
    await onSave(edited);
    setBusy(false);
  };

  return (
    <div class="rd-edit" data-testid="practice-editor">
      <TextEntry label="短文" value={passage} set={setPassage} hint="空格写作 ____" />
      <TextEntry label="题干" value={stem} set={setStem} />
      <div class="rd-edit-field">
        <span>选项</span>
        {options.map((o, i) => (
          <OptionRow key={i} index={i} option={o} onPart={setOption}>
            <RowButton label={`删除选项 ${o.label}`} mark="✕" onClick={() => setOptions((os) => os.filter((_, k) => k !== i))} />
          </OptionRow>
        ))}
        <div class="rd-edit-actions-left">
          <AddOption onAdd={setOptions} />
        </div>
      </div>
      <div class="rd-edit-row">
        <Entry label="答案" narrow value={answer} set={setAnswer} />
        <Entry label="解析" value={reason} set={setReason} />
      </div>
      <Problem text={problem} />
      <div class="rd-edit-actions">
        <SaveButtons busy={busy} onCancel={onCancel} onSave={save} />
      </div>
    </div>
  );
}
