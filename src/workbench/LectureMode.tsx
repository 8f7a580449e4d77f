// Lecture mode: the classroom screen. One question at a time in large type, the passage dimmed
// around the question's span, and the answer and commentary revealed a press at a time.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { LongBox } from './LongBox';
import {
  formatElapsed,
  hasAnswer,
  keyAction,
  lectureReduce,
  lectureSlides,
  noteOf,
  revealScroll,
  scrollOn,
  slideDeck,
  slideSteps,
  startState,
  STEP_TITLES,
  type LectureAction,
  type StepKind,
} from './lecture';
import { litRange } from './litRange';
import {
  answerOf,
  highlightFor,
  kindLabel,
  list,
  passageIndexOf,
  passageLabel,
  text,
  type Distractor,
  type Id,
  type LongSentence,
  type OptionGloss,
  type Question,
  type Review,
  type VocabularyEntry,
} from './model';
import { memo } from './memo';
import { PassageView } from './PassageView';
import { practiceOf, type PracticeItem } from './practice';
import type { Point } from './placement';
import { badgeOf, staleLine } from './questionView';
import { errorPercent, optionBars, type OptionBar } from './results';
import type { InkBook, InkColor } from './ink';
import { drawInk } from './inkDom';
import { PenBar, penKey, readZoom, stepZoom, usePenInput, type PenLive, type PenTool } from './LecturePen';
import { WordCard } from './WordCard';
import './lecture.css';

interface Props {
  review: Review;
  /** The questions to lecture, in order (the workbench's filters already applied). */
  questions: readonly Question[];
  startIndex: number;
  vocabulary: readonly VocabularyEntry[];
  /** The teacher's pen strokes of every question of the review. */
  ink: InkBook;
  /** Called once, with the question shown last (null on an empty deck). */
  onExit: (lastId: Id | null) => void;
}

function Clock({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  return (
    <span class="lec-clock" aria-label="已讲时间">
      {formatElapsed(now - since)}
    </span>
  );
}

function Block({ kind, children }: { kind: StepKind; children: ComponentChildren }) {
  return (
    <section class="lec-block" data-step={kind} data-ink={`b-${kind}`}>
      <h3 class="lec-block-title">{STEP_TITLES[kind]}</h3>
      {children}
    </section>
  );
}

function StepBlock({ kind, q }: { kind: StepKind; q: Question }) {
  const a = q.analysis ?? {};
  switch (kind) {
    case 'answer': {
      const skill = text(a.skill);
      return (
        <Block kind="answer">
          <p class="lec-answer">
            {hasAnswer(q) ? <span class="lec-answer-key">{answerOf(q)}</span> : <span class="lec-muted">试卷未给出答案</span>}
            {skill && <span class="lec-skill">考点：{skill}</span>}
          </p>
        </Block>
      );
    }
    case 'reasoning':
      return (
        <Block kind="reasoning">
          <p class="lec-prose">{text(a.reasoning)}</p>
        </Block>
      );
    case 'distractors':
      return (
        <Block kind="distractors">
          {list<Distractor>(a.distractors).map((d, i) => (
            <p key={i} class="lec-line">
              <b>{text(d.label)}.</b> {text(d.why)}
            </p>
          ))}
        </Block>
      );
    case 'glosses':
      return (
        <Block kind="glosses">
          {list<OptionGloss>(a.optionGlosses).map((g, i) => (
            <p key={i} class="lec-line">
              <b>
                {text(g.label)}. {text(g.text)}
              </b>
              {text(g.pos) && ` ${text(g.pos)}`} — {text(g.meaning)}
            </p>
          ))}
        </Block>
      );
    case 'vocabulary':
      return (
        <Block kind="vocabulary">
          {list<VocabularyEntry>(a.vocabulary)
            .filter((v) => text(v.word) !== '')
            .map((v, i) => (
              <p key={i} class="lec-line">
                <b class="lec-word">{text(v.word)}</b>
                {text(v.pos) && <i class="lec-muted"> {text(v.pos)}</i>} {list<unknown>(v.meanings).map(text).join('；')}
              </p>
            ))}
        </Block>
      );
    case 'longs':
      return (
        <Block kind="longs">
          {list<LongSentence>(a.longSentences)
            .filter((s) => text(s.sentence) !== '')
            .map((s, i) => (
              <LongBox key={i} s={s} full />
            ))}
        </Block>
      );
    case 'tips':
      return (
        <Block kind="tips">
          <ul class="lec-tips">
            {list<unknown>(a.teachingTips)
              .map(text)
              .filter((t) => t !== '')
              .map((t, i) => (
                <li key={i}>{t}</li>
              ))}
          </ul>
        </Block>
      );
    case 'note':
      return (
        <Block kind="note">
          <p class="lec-prose">{noteOf(q)}</p>
        </Block>
      );
    case 'practiceKey':
      return null;
  }
}

/** A practice item's key and reason, once the class has tried it. */
function PracticeKey({ item }: { item: PracticeItem }) {
  return (
    <Block kind="practiceKey">
      <p class="lec-answer">
        <span class="lec-answer-key">{text(item.answer)}</span>
      </p>
      {text(item.reason) && <p class="lec-prose">{text(item.reason)}</p>}
    </Block>
  );
}

function ShareBar({ bar }: { bar: OptionBar }) {
  return (
    <span
      class="lec-share"
      role="img"
      aria-label={bar.share === null ? `${bar.label} 无作答数据` : `${bar.label} 全班 ${Math.round(bar.share)}%`}
    >
      <span class="lec-share-track">
        <span class="lec-share-fill" style={{ width: `${bar.width}%` }} />
      </span>
      <span class="lec-share-text">{bar.share === null ? '—' : `${Math.round(bar.share)}%`}</span>
      {bar.isTopWrong ? <span class="lec-share-tag">错选最多</span> : <span />}
    </span>
  );
}

/** How far from the pane's edges a revealed block comes to rest. */
const REVEAL_MARGIN = 12;

/** A reveal step changes nothing in the passage, so it is not cut and drawn again. */
const LecturePassage = memo(PassageView);

interface OpenCard {
  entry: VocabularyEntry;
  at: Point;
  serial: number;
}

function place(spot: HTMLElement, x: number, y: number) {
  const r = spot.getBoundingClientRect();
  spot.style.setProperty('--spot-x', `${Math.round(x - r.left)}px`);
  spot.style.setProperty('--spot-y', `${Math.round(y - r.top)}px`);
}

/** The last lecture's way out of full screen while the engine is still taking it. */
let leaving: Promise<void> = Promise.resolve();

function leaveFullScreen() {
  if (!document.fullscreenElement) return;
  leaving = new Promise<void>((done) => {
    const settle = () => {
      document.removeEventListener('fullscreenchange', closed);
      done();
    };
    const closed = () => {
      if (!document.fullscreenElement) settle();
    };
    document.addEventListener('fullscreenchange', closed);
    document.exitFullscreen().then(settle, settle);
  });
}

/** The pen's surface in the passage: one element for the memoised passage, never a fresh one. */
const PASSAGE_INK = true;

export function LectureMode({ review, questions, startIndex, vocabulary, ink, onExit }: Props) {
  const slides = useMemo(() => lectureSlides(questions), [questions]);
  const deck = useMemo(() => slideDeck(slides), [slides]);
  const startSlide = Math.max(
    0,
    slides.findIndex((s) => s.practice === null && s.q === questions[startIndex]),
  );
  const [state, dispatch] = useReducer(
    (s: ReturnType<typeof startState>, a: LectureAction) => lectureReduce(s, a, deck),
    startSlide,
    startState,
  );
  const [since] = useState(() => Date.now());
  const [card, setCard] = useState<OpenCard | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const pane = useRef<HTMLElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const spotRef = useRef<HTMLDivElement>(null);
  const [tool, setTool] = useState<PenTool>('none');
  const [color, setColor] = useState<InkColor>('red');
  const [zoom, setZoom] = useState(readZoom);
  const [spot, setSpot] = useState(false);
  const [note, setNote] = useState('');
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const inkChanged = useCallback(() => bump(undefined), []);
  const live = useRef({ index: state.index, card: false, exit: onExit, done: false, slides, lit: true, typed: '' });
  Object.assign(live.current, {
    index: state.index,
    card: card !== null,
    exit: onExit,
    slides,
    lit: state.screen === 'lit',
    typed: state.typed,
  });
  // Strokes belong to a question's own screen; a practice item's screen takes none.
  const inkSlide = slides[state.index];
  const inkId = inkSlide && inkSlide.practice === null ? inkSlide.q.id : null;
  const pen = useRef<PenLive>({ tool: 'none', color: 'red', qid: null });
  Object.assign(pen.current, { tool, color, qid: inkId });

  // Leaving by the button, by Escape and by the engine's own way out of full screen all end here once.
  const finish = useCallback(() => {
    if (live.current.done) return;
    live.current.done = true;
    live.current.exit(live.current.slides[live.current.index]?.q.id ?? null);
  }, []);
  const leave = useCallback(() => {
    finish();
    leaveFullScreen();
  }, [finish]);

  useEffect(() => {
    const el = root.current;
    // Full screen where the engine allows it; a refusal still leaves the lecture covering the window.
    // Asked for only once the last lecture's full screen has closed, so the two never cross.
    let gone = false;
    void leaving.then(() => {
      if (!gone) el?.requestFullscreen?.().catch(() => {});
    });
    // Only a way out of this lecture's own full screen ends it: the change that closes the full
    // screen of a lecture just left may arrive after this one has begun.
    let entered = false;
    const onChange = () => {
      if (document.fullscreenElement === el) entered = true;
      else if (!document.fullscreenElement && entered) finish();
    };
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      gone = true;
      document.removeEventListener('fullscreenchange', onChange);
      if (document.fullscreenElement && document.fullscreenElement === el) leaveFullScreen();
    };
  }, [finish]);

  // Listening from the frame the stage is first drawn in: a clicker's press that comes at once
  // would otherwise reach the workbench under it.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'F5') {
        e.preventDefault(); // already lecturing; never reload the page in front of a class
        return;
      }
      if (penKeys(e)) {
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      const action = keyAction(e);
      if (!action) return;
      e.preventDefault();
      e.stopPropagation();
      // A held key repeats; a class sees one step per press, never a blur of them.
      if (e.repeat) return;
      if (action.type === 'exit') {
        if (!live.current.card) leave();
        return;
      }
      setCard(null);
      // A block taller than the pane is read to its end before the next step comes.
      const forward = action.type === 'next' || (action.type === 'enter' && live.current.typed === '');
      const el = pane.current;
      if (forward && live.current.lit && el) {
        const to = scrollOn({ top: el.scrollTop, height: el.clientHeight }, el.scrollHeight);
        if (to !== null) {
          el.scrollTop = to;
          return;
        }
      }
      dispatch(action);
    };
    // The pen's keys: P, H and E pick a tool up or put it down, C clears, S the spotlight,
    // + and - the type size, Ctrl+Z takes back the last stroke. None of them steps the lecture.
    const penKeys = (e: KeyboardEvent): boolean => {
      const qid = pen.current.qid;
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.key === 'z' || e.key === 'Z')) {
        if (qid !== null) ink.undo(qid);
        return true;
      }
      if (e.ctrlKey || e.altKey || e.metaKey) return false;
      const t = penKey(e.key);
      if (t === null && !(e.key.length === 1 && 'cCsS+=-'.includes(e.key))) return false;
      // A held size key goes on growing the type; a held tool key is one press.
      if (e.repeat && !'+=-'.includes(e.key)) return true;
      if (t) {
        setTool((cur) => (cur === t ? 'none' : t));
        return true;
      }
      switch (e.key) {
        case 'c':
        case 'C':
          if (qid !== null) ink.clear(qid);
          return true;
        case 's':
        case 'S':
          setSpot((on) => !on);
          return true;
        case '+':
        case '=':
          setZoom((z) => stepZoom(z, 1));
          return true;
        case '-':
          setZoom((z) => stepZoom(z, -1));
          return true;
      }
      return false;
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [leave, ink]);

  useEffect(() => ink.subscribe(inkChanged), [ink]);
  usePenInput(root, layer, ink, pen, setNote);
  const strokes = inkId !== null ? ink.strokes(inkId) : null;
  // Strokes are drawn after every change of what the screen shows, and whenever the stage's size
  // changes (a resized window, a type size, a font that arrived late).
  useLayoutEffect(() => {
    if (root.current) drawInk(root.current, strokes ?? []);
  }, [strokes, state.index, state.shown, zoom, review]);
  useEffect(() => {
    const el = root.current;
    const stage = el?.querySelector('.lec-stage');
    if (!el || !stage) return;
    const again = () => {
      const qid = pen.current.qid;
      drawInk(el, qid === null ? [] : ink.strokes(qid));
    };
    const watch = new ResizeObserver(again);
    watch.observe(stage);
    for (const pane of el.querySelectorAll('[data-ink-region]')) watch.observe(pane);
    void document.fonts?.ready.then(again);
    return () => watch.disconnect();
  }, [ink, state.index]);
  // The spotlight follows the pointer, and comes up where the pointer last was.
  const pointer = useRef<{ x: number; y: number } | null>(null);
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const seen = (e: PointerEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      const s = spotRef.current;
      if (s) place(s, e.clientX, e.clientY);
    };
    el.addEventListener('pointermove', seen, { passive: true });
    el.addEventListener('pointerdown', seen, { passive: true });
    return () => {
      el.removeEventListener('pointermove', seen);
      el.removeEventListener('pointerdown', seen);
    };
  }, []);
  useLayoutEffect(() => {
    const s = spotRef.current;
    if (s && pointer.current) place(s, pointer.current.x, pointer.current.y);
  }, [spot]);

  const openCard = useCallback((entry: VocabularyEntry, at: Point) => {
    setCard((old) => ({ entry, at, serial: (old?.serial ?? 0) + 1 }));
  }, []);
  const closeCard = useCallback(() => setCard(null), []);

  const slide = slides[state.index] ?? null;
  const q = slide?.q ?? null;
  const items = q ? practiceOf(q) : [];
  const item = slide && slide.practice !== null ? (items[slide.practice] ?? null) : null;
  const passageIndex = q && !item ? passageIndexOf(review, q) : -1;
  const passage = passageIndex >= 0 ? review.passages[passageIndex] : null;
  const raw = highlightFor(q, passage);
  const span = useMemo(() => raw, [raw?.start, raw?.end]);
  const spotlit = span !== null && typeof span.start === 'number' && typeof span.end === 'number' && span.end > span.start;
  const steps = slide ? slideSteps(slide) : [];
  const revealed = steps.slice(0, state.shown);
  const answer = state.shown > 0 && q ? (item ? text(item.answer) : answerOf(q)) : '';
  const stem = item ? text(item.stem) : q ? text(q.stem) : '';
  const options = item ? list(item.options) : q ? list(q.options) : [];
  const itemPassage = item ? text(item.passage) : '';
  const content = passage ? text(passage.content) : '';
  const rawLit = spotlit && q ? litRange(content, span, text(q.type)) : null;
  const lit = useMemo(() => rawLit, [rawLit?.start, rawLit?.end]);
  const bars = useMemo(() => (q && !item ? optionBars(q) : null), [q, item]);
  const rate = q && !item && state.shown > 0 ? errorPercent(q) : null;
  const questionPos = slide ? questions.indexOf(slide.q) + 1 : 0;
  const shownBefore = useRef({ index: -1, shown: 0 });

  // Each reveal brings its block into view by scrolling the pane alone: scrollIntoView would move
  // the page under lecture mode as well. A new question starts from the pane's top.
  useLayoutEffect(() => {
    const el = pane.current;
    const before = shownBefore.current;
    shownBefore.current = { index: state.index, shown: state.shown };
    if (!el) return;
    if (before.index !== state.index) {
      el.scrollTop = 0;
      if (state.shown === 0) return;
    } else if (state.shown <= before.shown) return;
    const blocks = el.querySelectorAll<HTMLElement>('.lec-block');
    const block = blocks[blocks.length - 1];
    if (!block) return;
    el.scrollTop = revealScroll(
      { top: el.scrollTop, height: el.clientHeight },
      { top: block.offsetTop, height: block.offsetHeight },
      REVEAL_MARGIN,
    );
  }, [state.index, state.shown]);

  return (
    <div
      ref={root}
      class={tool === 'none' ? 'lec' : `lec is-inking is-${tool}`}
      role="dialog"
      aria-label="上课模式"
      data-screen={state.screen}
      data-ink-state={ink.state}
      style={{ '--lec-zoom': String(zoom) }}
    >
      {q ? (
        <div
          class={passage || itemPassage ? 'lec-stage' : 'lec-stage is-single'}
          data-practice={item ? String((slide?.practice ?? 0) + 1) : undefined}
        >
          {item && itemPassage && (
            <section class="lec-passage" aria-label="练习短文">
              <div class="lec-passage-label">巩固练习 · 第 {badgeOf(q)} 题变式</div>
              <div class="rd-text lec-practice-text">{itemPassage}</div>
            </section>
          )}
          {passage && (
            <section class={spotlit ? 'lec-passage is-spotlit' : 'lec-passage'} aria-label="原文">
              <div class="lec-passage-label">{passageLabel(passage, passageIndex)}</div>
              <LecturePassage content={content} span={span} lit={lit} vocabulary={vocabulary} onVocabulary={openCard} ink={PASSAGE_INK} />
            </section>
          )}
          <section ref={pane} class="lec-question" aria-label="题目" data-ink-region="pane">
            <div class="lec-q-head" data-ink="head">
              <span class="lec-num">{badgeOf(q)}</span>
              <span class="lec-kind">{item ? `巩固练习 ${(slide?.practice ?? 0) + 1} / ${items.length}` : kindLabel(q.type)}</span>
            </div>
            {stem && (
              <p class="lec-stem" data-ink="stem">
                {stem}
              </p>
            )}
            {options.length > 0 && (
              <ol class={bars && state.shown > 0 ? 'lec-options has-shares' : 'lec-options'}>
                {options.map((o, i) => {
                  const label = text(o.label);
                  const bar = state.shown > 0 ? bars?.[i] : undefined;
                  const cls = ['lec-option', answer !== '' && label === answer && 'is-answer', bar?.isTopWrong && 'is-top-wrong']
                    .filter(Boolean)
                    .join(' ');
                  return (
                    <li key={i} class={cls}>
                      <span class="lec-option-text" data-ink={`o${i}`}>
                        <span class="lec-option-label">{label}.</span> <span>{text(o.text)}</span>
                      </span>
                      {bar && <ShareBar bar={bar} />}
                    </li>
                  );
                })}
              </ol>
            )}
            <div class="lec-blocks">
              {revealed.map((kind) =>
                kind === 'practiceKey' && item ? <PracticeKey key={kind} item={item} /> : <StepBlock key={kind} kind={kind} q={q} />,
              )}
            </div>
            <svg class="ink-surface" data-ink-surface aria-hidden="true" />
          </section>
          {/* Catches the pointer only while a tool is in hand; the text below stays clickable otherwise. */}
          <div ref={layer} class="lec-ink-layer" data-testid="ink-layer" />
        </div>
      ) : (
        <div class="lec-stage is-single">
          <p class="lec-empty">这份讲评还没有题目。</p>
        </div>
      )}
      <footer class="lec-bar">
        <span class="lec-pos">
          第 {questions.length ? questionPos : 0} / {questions.length} 题
          {item ? ` · 巩固练习 ${(slide?.practice ?? 0) + 1} / ${items.length}` : ''}
        </span>
        <Clock since={since} />
        {rate !== null && <span class="lec-rate">错误率 {rate}%</span>}
        <span class="lec-steps" aria-label="揭示进度">
          {steps.map((kind, i) => (
            <span key={kind} class={i < state.shown ? 'lec-dot is-on' : 'lec-dot'} title={STEP_TITLES[kind]} />
          ))}
        </span>
        {/* The teacher's bar only: the class never sees that the commentary lags the key. */}
        {q && !item && staleLine(q) && <span class="lec-stale">{staleLine(q)}</span>}
        {state.typed && <span class="lec-typed">跳到第 {state.typed} 题，按 Enter</span>}
        {(note || ink.error || (!ink.kept && tool !== 'none')) && (
          <span class="lec-ink-note" role="status">
            {note || (ink.error ? `笔迹未保存：${ink.error}` : '本机讲评的笔迹只保留到退出讲评')}
          </span>
        )}
        <PenBar
          tool={tool}
          color={color}
          zoom={zoom}
          spot={spot}
          onTool={setTool}
          onColor={(c) => {
            setColor(c);
            setTool('pen');
          }}
          onClear={() => inkId !== null && ink.clear(inkId)}
          onZoom={(by) => setZoom((z) => stepZoom(z, by))}
          onSpot={() => setSpot((on) => !on)}
        />
        <span class="lec-hint">
          空格/→ 下一步 · ← 上一步 · 数字+Enter 跳题 · B 黑屏 · W 白屏 · P 笔 · H 荧光笔 · E 橡皮 · C 清除 · Ctrl+Z 撤销 · S 聚光 · +/- 字号
          · Esc 退出
        </span>
        <button type="button" class="lec-exit" onClick={leave}>
          退出上课
        </button>
      </footer>
      {spot && <div ref={spotRef} class="lec-spot" data-testid="spotlight" />}
      {state.screen !== 'lit' && <div class={`lec-blank is-${state.screen}`} data-testid="lecture-blank" />}
      {card && <WordCard key={card.serial} entry={card.entry} at={card.at} onClose={closeCard} large />}
    </div>
  );
}
