import { describe, expect, it } from 'vitest';
import {
  deckOf,
  formatElapsed,
  keyAction,
  lectureReduce,
  revealScroll,
  revealSteps,
  scrollOn,
  startState,
  type LectureAction,
  type LectureState,
} from './lecture';
import type { Question } from './model';

const q = (over: Partial<Question> = {}): Question => ({
  id: over.id ?? 1,
  type: 'reading',
  numberLabel: '21',
  ordinal: 1,
  options: [
    { label: 'A', text: 'a' },
    { label: 'B', text: 'b' },
  ],
  answer: 'B',
  ...over,
});

const full = q({
  analysis: {
    answer: 'B',
    skill: '细节理解',
    reasoning: '定位第二段。',
    distractors: [{ label: 'A', why: '偷换概念' }],
    optionGlosses: [{ label: 'A', text: 'a', meaning: '一' }],
    vocabulary: [{ word: 'walk' }, { word: '' }],
    longSentences: [{ sentence: 'It was long.' }],
    teachingTips: ['让学生先划定位句', ''],
  },
});

describe('revealSteps', () => {
  it.each([
    ['a question without commentary reveals only its answer', q(), ['answer']],
    ['every block in lecture order', full, ['answer', 'reasoning', 'distractors', 'glosses', 'vocabulary', 'longs', 'tips']],
    [
      'empty and blank blocks are skipped',
      q({ analysis: { reasoning: '', vocabulary: [{ word: '' }], teachingTips: [null, ''] } }),
      ['answer'],
    ],
    [
      'the teacher’s own note comes last',
      q({ analysis: { reasoning: 'x' }, note: '  提醒：第 3 段  ' } as Partial<Question>),
      ['answer', 'reasoning', 'note'],
    ],
  ])('%s', (_, question, steps) => {
    expect(revealSteps(question)).toEqual(steps);
  });
});

describe('keyAction', () => {
  it.each([
    [' ', 'next'],
    ['ArrowRight', 'next'],
    ['PageDown', 'next'],
    ['ArrowDown', 'next'],
    ['ArrowLeft', 'prev'],
    ['PageUp', 'prev'],
    ['ArrowUp', 'prev'],
    ['Home', 'first'],
    ['End', 'last'],
    ['Enter', 'enter'],
    ['Backspace', 'erase'],
    ['b', 'black'],
    ['B', 'black'],
    ['.', 'black'],
    ['w', 'white'],
    ['W', 'white'],
    ['Escape', 'exit'],
    ['7', 'digit'],
  ])('%j → %s', (key, type) => {
    expect(keyAction({ key })?.type).toBe(type);
  });

  it('leaves other keys and shortcuts alone', () => {
    expect(keyAction({ key: 'x' })).toBeNull();
    expect(keyAction({ key: 'Tab' })).toBeNull();
    expect(keyAction({ key: 'b', ctrlKey: true })).toBeNull();
    expect(keyAction({ key: 'ArrowRight', altKey: true })).toBeNull();
  });
});

describe('lectureReduce', () => {
  // Three questions: 21 with 7 steps, 22 with 1, 23 with 1.
  const questions = [full, q({ id: 2, numberLabel: '22' }), q({ id: 3, numberLabel: '23' })];
  const deck = deckOf(questions);
  const run = (actions: LectureAction['type'][], from: LectureState = startState()) =>
    actions.reduce((s, type) => lectureReduce(s, { type } as LectureAction, deck), from);
  const digits = (text: string, from: LectureState) =>
    [...text].reduce((s, digit) => lectureReduce(s, { type: 'digit', digit }, deck), from);

  it('reveals one step per press and never skips one', () => {
    const states = Array.from({ length: 9 }, (_, n) => run(Array(n).fill('next')));
    expect(states.map((s) => [s.index, s.shown])).toEqual([
      [0, 0],
      [0, 1],
      [0, 2],
      [0, 3],
      [0, 4],
      [0, 5],
      [0, 6],
      [0, 7],
      [1, 0],
    ]);
  });

  it('steps back within a question, then to the previous one fully revealed', () => {
    expect(run(['next', 'next', 'prev'])).toMatchObject({ index: 0, shown: 1 });
    const at22 = run(Array(8).fill('next'));
    expect(run(['prev'], at22)).toMatchObject({ index: 0, shown: 7 });
    expect(run(['prev', 'prev'])).toMatchObject({ index: 0, shown: 0 });
  });

  it('stops at the last step of the last question', () => {
    const end = run(['last', 'next', 'next', 'next']);
    expect(end).toMatchObject({ index: 2, shown: 1 });
  });

  it('jumps home, to the end, and to a typed number', () => {
    expect(run(['last', 'first'])).toMatchObject({ index: 0, shown: 0 });
    const typed = digits('23', startState());
    expect(typed.typed).toBe('23');
    expect(run(['enter'], typed)).toMatchObject({ index: 2, shown: 0, typed: '' });
    // A number the paper does not have leaves the lecture where it was.
    expect(run(['enter'], digits('99', run(['next'])))).toMatchObject({ index: 0, shown: 1, typed: '' });
    expect(run(['erase'], digits('22', startState())).typed).toBe('2');
    // Enter with nothing typed is one more step, as the clicker's button is.
    expect(run(['enter'])).toMatchObject({ index: 0, shown: 1 });
  });

  it('blanks the screen and comes back on the next key without moving', () => {
    const black = run(['next', 'black']);
    expect(black).toMatchObject({ screen: 'black', shown: 1 });
    expect(run(['next'], black)).toMatchObject({ screen: 'lit', shown: 1 });
    expect(run(['black'], black).screen).toBe('lit');
    expect(run(['white'], black).screen).toBe('white');
  });

  it('holds still on an empty deck', () => {
    const empty = deckOf([]);
    expect(lectureReduce(startState(), { type: 'next' }, empty)).toMatchObject({ index: 0, shown: 0 });
  });

  it('jumps by position on a paper that printed no numbers', () => {
    const unnumbered = deckOf([q({ numberLabel: '' }), q({ id: 2, numberLabel: '' })]);
    expect(unnumbered.find('2')).toBe(1);
    expect(unnumbered.find('3')).toBe(-1);
  });
});

describe('formatElapsed', () => {
  it.each([
    [0, '0:00'],
    [59_999, '0:59'],
    [61_000, '1:01'],
    [3_600_000, '1:00:00'],
    [-5, '0:00'],
  ])('%d ms → %s', (ms, shown) => {
    expect(formatElapsed(ms)).toBe(shown);
  });
});

describe('the question pane follows what is revealed', () => {
  const pane = { top: 100, height: 500 };
  it.each([
    ['a block already in view stays put', { top: 200, height: 100 }, 100],
    ['a block below the foot comes up just far enough', { top: 550, height: 200 }, 250],
    ['a block above the top comes down to its top', { top: 40, height: 100 }, 40],
    ['a block taller than the pane shows its top', { top: 550, height: 900 }, 550],
    ['a taller block already at the top stays', { top: 100, height: 900 }, 100],
  ])('%s', (_, block, want) => {
    expect(revealScroll(pane, block)).toBe(want);
  });

  it('keeps a margin round the block, never scrolling above 0', () => {
    expect(revealScroll(pane, { top: 550, height: 200 }, 10)).toBe(260);
    expect(revealScroll({ top: 0, height: 500 }, { top: 4, height: 10 }, 10)).toBe(0);
  });

  it.each([
    ['nothing below the foot: the press is a step', { top: 0, height: 500 }, 500, null],
    ['a pixel of rounding is nothing', { top: 0, height: 500 }, 501, null],
    ['more below: most of a pane on', { top: 0, height: 500 }, 2000, 425],
    ['... but never past the end', { top: 1400, height: 500 }, 2000, 1500],
  ])('%s', (_, p, content, want) => {
    expect(scrollOn(p, content)).toBe(want);
  });
});
