import { describe, expect, it } from 'vitest';
import { lectureReduce, lectureSlides, slideDeck, slideSteps, startState, type LectureAction } from './lecture';
import type { Question } from './model';
import { itemProblem, practiceOf, practiceToast, withItem, type PracticeItem } from './practice';

const item = (answer: string, over: Partial<PracticeItem> = {}): PracticeItem => ({
  type: 'reading',
  passage: 'Lily walked slowly because it snowed.',
  stem: 'Why did Lily walk slowly?',
  options: [
    { label: 'A', text: 'Snow.' },
    { label: 'B', text: 'Rain.' },
  ],
  answer,
  reason: `故选 ${answer}。`,
  ...over,
});

const q = (id: number, numberLabel: string, practice: PracticeItem[] = []): Question =>
  ({ id, type: 'reading', numberLabel, ordinal: id, options: [], answer: 'A', practice }) as Question;

describe('practiceToast', () => {
  it.each([
    ['all kept', { added: 3, failures: [] }, '已生成 3 道变式题', 'ok'],
    [
      'some dropped, with their reasons',
      { added: 2, failed: 1, failures: ['第 2 题答案 E 不在选项中'] },
      '已生成 2 道变式题，1 道未通过检查已丢弃：第 2 题答案 E 不在选项中',
      'info',
    ],
    [
      'none kept',
      { added: 0, failed: 1, failures: ['模型返回的内容不是变式题格式'] },
      '没有生成可用的变式题：模型返回的内容不是变式题格式',
      'bad',
    ],
    ['an answer that says nothing', null, '没有生成可用的变式题，请稍后再试', 'bad'],
  ])('%s', (_, data, text, tone) => {
    expect(practiceToast(data)).toEqual({ text, tone });
  });
});

describe('editing items', () => {
  it('replaces or removes one item and sends every other as it was', () => {
    const items = [item('A', { madeAt: '2027-01-02 08:00:00' }), item('B')];
    const edited = withItem(items, 1, { ...items[1], options: [...(items[1].options ?? []), { label: ' ', text: ' ' }], answer: ' b ' });
    expect(edited[0]).toMatchObject({ answer: 'A', madeAt: '2027-01-02 08:00:00' });
    expect(edited[1]).toMatchObject({
      answer: 'b',
      options: [
        { label: 'A', text: 'Snow.' },
        { label: 'B', text: 'Rain.' },
      ],
    });
    expect(withItem(items, 0, null).map((i) => i.answer)).toEqual(['B']);
  });

  it.each([
    ['a key among the options, in any case', item('b'), ''],
    ['no key', item(''), '请填写答案'],
    ['a key outside the options', item('E'), '答案 E 不在选项中'],
    ['a word for a fill-in item', item('was found', { options: [] }), ''],
  ])('%s', (_, it, problem) => {
    expect(itemProblem(it)).toBe(problem);
  });

  it('reads only object items', () => {
    expect(practiceOf({ ...q(1, '1'), practice: [item('A'), null, 'x'] } as unknown as Question)).toHaveLength(1);
    expect(practiceOf(q(1, '1'))).toEqual([]);
  });
});

describe('practice in lecture mode', () => {
  const questions = [q(1, '21', [item('A'), item('B')]), q(2, '22')];
  const slides = lectureSlides(questions);
  const deck = slideDeck(slides);

  it('follows its question, one item a slide, its key a step of its own', () => {
    expect(slides.map((s) => [s.q.id, s.practice])).toEqual([
      [1, null],
      [1, 0],
      [1, 1],
      [2, null],
    ]);
    expect(slideSteps(slides[1])).toEqual(['practiceKey']);
    const walk: [number, number][] = [];
    let s = startState();
    for (let i = 0; i < 6; i += 1) {
      s = lectureReduce(s, { type: 'next' }, deck);
      walk.push([s.index, s.shown]);
    }
    // Question 21's answer, item 1 and its key, item 2 and its key, then question 22.
    expect(walk).toEqual([
      [0, 1],
      [1, 0],
      [1, 1],
      [2, 0],
      [2, 1],
      [3, 0],
    ]);
  });

  it('is skipped by a typed number, which lands on the question', () => {
    const type = (keys: LectureAction[]) => keys.reduce((st, a) => lectureReduce(st, a, deck), startState(2));
    expect(type([{ type: 'digit', digit: '2' }, { type: 'digit', digit: '2' }, { type: 'enter' }]).index).toBe(3);
    expect(type([{ type: 'digit', digit: '2' }, { type: 'digit', digit: '1' }, { type: 'enter' }]).index).toBe(0);
    const unnumbered = slideDeck(lectureSlides([q(1, '', [item('A')]), q(2, '')]));
    expect(unnumbered.find('2')).toBe(2);
  });
});
