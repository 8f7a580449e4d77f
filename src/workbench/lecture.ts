// Lecture mode without the DOM: what each press reveals, which key does what, and the clock line.
// One question at a time; the answer first, then the commentary blocks one by one, so that the
// class thinks before it is told.
import { answerOf, list, text, type LongSentence, type Question, type VocabularyEntry } from './model';
import { practiceOf } from './practice';

export type StepKind = 'answer' | 'reasoning' | 'distractors' | 'glosses' | 'vocabulary' | 'longs' | 'tips' | 'note' | 'practiceKey';

export const STEP_TITLES: Readonly<Record<StepKind, string>> = {
  answer: '答案',
  reasoning: '讲评',
  distractors: '干扰项',
  glosses: '选项词汇',
  vocabulary: '重难点词汇',
  longs: '长难句',
  tips: '教学建议',
  note: '我的补充',
  practiceKey: '答案与解析',
};

/** The teacher's own note, wherever an edit put it. */
export function noteOf(q: Question): string {
  const own = (q as { note?: unknown }).note;
  return text(own ?? (q.analysis as { note?: unknown } | null | undefined)?.note).trim();
}

/** The reveal steps of a question, in order: only the blocks it has. The answer step always exists. */
export function revealSteps(q: Question): StepKind[] {
  const a = q.analysis ?? {};
  const steps: StepKind[] = ['answer'];
  if (text(a.reasoning) !== '') steps.push('reasoning');
  if (list(a.distractors).length > 0) steps.push('distractors');
  if (list(a.optionGlosses).length > 0) steps.push('glosses');
  if (list<VocabularyEntry>(a.vocabulary).some((v) => text(v.word) !== '')) steps.push('vocabulary');
  if (list<LongSentence>(a.longSentences).some((s) => text(s.sentence) !== '')) steps.push('longs');
  if (list<unknown>(a.teachingTips).some((t) => text(t) !== '')) steps.push('tips');
  if (noteOf(q) !== '') steps.push('note');
  return steps;
}

/** Whether there is an answer worth revealing; without one the answer step says so. */
export function hasAnswer(q: Question): boolean {
  return answerOf(q) !== '';
}

export type Screen = 'lit' | 'black' | 'white';

export interface LectureState {
  index: number;
  /** How many steps of the current question are revealed: 0 shows the question alone. */
  shown: number;
  screen: Screen;
  /** Digits typed for a jump, waiting for Enter. */
  typed: string;
}

export type LectureAction =
  | { type: 'next' }
  | { type: 'prev' }
  | { type: 'first' }
  | { type: 'last' }
  | { type: 'digit'; digit: string }
  | { type: 'erase' }
  | { type: 'enter' }
  | { type: 'black' }
  | { type: 'white' }
  | { type: 'goto'; index: number }
  | { type: 'exit' };

/**
 * One screen of a lecture: a question, or one of the practice items that follow it (`practice`
 * is the item's place among them). A practice item is done by the class before its key is shown.
 */
export interface Slide {
  q: Question;
  practice: number | null;
}

/** The questions in lecture order, each followed by its practice items. */
export function lectureSlides(questions: readonly Question[]): Slide[] {
  const out: Slide[] = [];
  for (const q of questions) {
    out.push({ q, practice: null });
    practiceOf(q).forEach((_, i) => out.push({ q, practice: i }));
  }
  return out;
}

/** The reveal steps of a slide: a question's blocks, or a practice item's key with its reason. */
export function slideSteps(slide: Slide): StepKind[] {
  return slide.practice === null ? revealSteps(slide.q) : ['practiceKey'];
}

/** What the reducer needs to know of the questions being lectured. */
export interface Deck {
  count: number;
  steps(index: number): number;
  /** The position of the question printed with this number, or -1. */
  find(number: string): number;
}

export function deckOf(questions: readonly Question[]): Deck {
  return slideDeck(questions.map((q) => ({ q, practice: null })));
}

/** The deck of slides; a typed number jumps to the question, never to its practice. */
export function slideDeck(slides: readonly Slide[]): Deck {
  const heads = slides.map((s, i) => ({ s, i })).filter(({ s }) => s.practice === null);
  return {
    count: slides.length,
    steps: (i) => (slides[i] ? slideSteps(slides[i]).length : 0),
    find: (n) => {
      const hit = heads.find(({ s }) => text(s.q.numberLabel).trim() === n);
      if (hit) return hit.i;
      // A paper without printed numbers is jumped through by position.
      const pos = Number(n);
      return Number.isInteger(pos) && pos >= 1 && pos <= heads.length && heads.every(({ s }) => text(s.q.numberLabel) === '')
        ? heads[pos - 1].i
        : -1;
    },
  };
}

export function startState(index = 0): LectureState {
  return { index, shown: 0, screen: 'lit', typed: '' };
}

const MAX_TYPED = 4;

/**
 * One key's effect. A blanked screen comes back on the next key without that key doing anything
 * else, as presentation programs do, so a class never misses a step it could not see.
 */
export function lectureReduce(s: LectureState, a: LectureAction, deck: Deck): LectureState {
  if (a.type === 'exit') return s;
  if (a.type === 'black' || a.type === 'white') {
    const screen = a.type;
    return { ...s, typed: '', screen: s.screen === screen ? 'lit' : screen };
  }
  if (s.screen !== 'lit') return { ...s, screen: 'lit', typed: '' };
  if (deck.count === 0) return { ...s, typed: '' };
  const at = (index: number, shown = 0): LectureState => ({ index, shown, screen: 'lit', typed: '' });
  switch (a.type) {
    case 'next':
      if (s.shown < deck.steps(s.index)) return { ...at(s.index, s.shown + 1) };
      return s.index + 1 < deck.count ? at(s.index + 1) : { ...s, typed: '' };
    case 'prev':
      if (s.shown > 0) return at(s.index, s.shown - 1);
      // Back to the previous question as it was left: everything revealed.
      return s.index > 0 ? at(s.index - 1, deck.steps(s.index - 1)) : { ...s, typed: '' };
    case 'first':
      return at(0);
    case 'last':
      return at(deck.count - 1);
    case 'goto':
      return a.index >= 0 && a.index < deck.count ? at(a.index) : s;
    case 'digit':
      return { ...s, typed: (s.typed + a.digit).slice(-MAX_TYPED) };
    case 'erase':
      return { ...s, typed: s.typed.slice(0, -1) };
    case 'enter': {
      if (s.typed === '') return lectureReduce(s, { type: 'next' }, deck);
      const index = deck.find(String(Number(s.typed)));
      return index >= 0 ? at(index) : { ...s, typed: '' };
    }
  }
}

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

/** The action of a key press, or null for keys lecture mode leaves alone. */
export function keyAction(e: KeyLike): LectureAction | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  switch (e.key) {
    case ' ':
    case 'Spacebar':
    case 'ArrowRight':
    case 'ArrowDown':
    case 'PageDown':
      return { type: 'next' };
    case 'ArrowLeft':
    case 'ArrowUp':
    case 'PageUp':
      return { type: 'prev' };
    case 'Home':
      return { type: 'first' };
    case 'End':
      return { type: 'last' };
    case 'Enter':
      return { type: 'enter' };
    case 'Backspace':
      return { type: 'erase' };
    case 'b':
    case 'B':
    case '.':
      return { type: 'black' };
    case 'w':
    case 'W':
    case ',':
      return { type: 'white' };
    case 'Escape':
      return { type: 'exit' };
  }
  return /^[0-9]$/.test(e.key) ? { type: 'digit', digit: e.key } : null;
}

/** "m:ss" under an hour, "h:mm:ss" beyond. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

/** A box along the question pane's scrolling axis, in the pane's content coordinates. */
export interface Extent {
  top: number;
  height: number;
}

/**
 * Where the question pane scrolls to when a block is revealed: just far enough that the whole
 * block is in view, or to its top when it is taller than the pane (the rest then comes by ↓).
 */
export function revealScroll(pane: Extent, block: Extent, margin = 0): number {
  const top = block.top - margin;
  const bottom = block.top + block.height + margin;
  if (bottom - top > pane.height || top < pane.top) return Math.max(0, top);
  if (bottom > pane.top + pane.height) return Math.max(0, bottom - pane.height);
  return pane.top;
}

/** Where a forward press scrolls the pane when its content runs on below its foot; null when it does not. */
export function scrollOn(pane: Extent, contentHeight: number): number | null {
  const rest = contentHeight - (pane.top + pane.height);
  if (rest <= 1) return null;
  // Keep a line of what was read in view, as a page turn in a reader does.
  return Math.min(pane.top + Math.max(1, Math.round(pane.height * 0.85)), contentHeight - pane.height);
}
