import { describe, expect, it } from 'vitest';
import {
  answerOf,
  asReview,
  countAnalyzed,
  highlightFor,
  kindLabel,
  listedQuestions,
  passageIndexOf,
  passageLabel,
  shownPassage,
  type Passage,
  type Question,
  type Review,
  withEditedQuestion,
} from './model';

const q = (id: number, over: Partial<Question> = {}): Question => ({
  id,
  type: 'reading',
  numberLabel: String(id),
  ordinal: id,
  options: [],
  ...over,
});
const p = (id: string, over: Partial<Passage> = {}): Passage => ({ id, content: '', ...over });

describe('kind labels', () => {
  it.each([
    ['cloze', '完形填空'],
    ['reading', '阅读理解'],
    ['seven_five', '七选五'],
    ['grammar', '语法填空'],
    ['essay', ''],
    ['toString', ''],
    [null, ''],
    [undefined, ''],
  ])('%s → %j', (type, label) => {
    expect(kindLabel(type)).toBe(label);
  });
});

describe('the answer a question uses', () => {
  it.each([
    [{ analysis: { answer: '  B ' }, answer: 'C' }, 'B'],
    [{ analysis: { answer: '' }, answer: ' C\n' }, 'C'],
    [{ analysis: { answer: null }, answer: 'D' }, 'D'],
    [{ analysis: null, answer: 'A' }, 'A'],
    [{ analysis: { answer: '   ' }, answer: 'A' }, ''],
    [{}, ''],
    [{ answer: null }, ''],
  ])('%j → %j', (question, want) => {
    expect(answerOf(question as Question)).toBe(want);
  });
});

describe('passage labels', () => {
  it.each([
    [{ label: 'Text A' }, 0, 'Text A'],
    [{ label: '' }, 1, 'P2'],
    [{ label: null }, 2, 'P3'],
    [{}, 0, 'P1'],
  ])('%j at %i → %s', (passage, index, want) => {
    expect(passageLabel(passage, index)).toBe(want);
  });
});

describe('which passage is shown and which questions are listed', () => {
  const passages = [p('a'), p('b')];
  const questions = [q(1, { passageId: 'a' }), q(2, { passageId: null }), q(3, { passageId: 'b' }), q(4, { passageId: 'zz' }), q(5)];
  const review: Review = { id: 9, title: 't', passages, questions };

  it('falls back to the first passage beyond the end and to none without passages', () => {
    expect(shownPassage(review, 1)).toBe(passages[1]);
    expect(shownPassage(review, 7)).toBe(passages[0]);
    expect(shownPassage({ passages: [] }, 0)).toBeNull();
  });

  it.each([
    ['a', [1, 2, 5]],
    ['b', [2, 3, 5]],
  ])('passage %s lists its own questions and those of no passage, in review order', (id, want) => {
    expect(
      listedQuestions(
        review,
        passages.find((x) => x.id === id)!,
      ).map((x) => x.id),
    ).toEqual(want);
  });

  it('lists every question, even of an unknown passage, when there is no passage', () => {
    expect(listedQuestions(review, null).map((x) => x.id)).toEqual([1, 2, 3, 4, 5]);
  });

  it('compares identifiers exactly as received', () => {
    const numeric: Review = { id: 1, title: '', passages: [p('1')], questions: [q(1, { passageId: 1 })] };
    expect(listedQuestions(numeric, numeric.passages[0])).toEqual([]);
    expect(passageIndexOf(numeric, numeric.questions[0])).toBe(-1);
    expect(passageIndexOf(review, questions[2])).toBe(1);
    expect(passageIndexOf(review, questions[1])).toBe(-1);
  });

  it('highlights only the selected question of the shown passage', () => {
    const sel = q(1, { passageId: 'a', sourceStart: 3, sourceEnd: 8 });
    expect(highlightFor(sel, passages[0])).toEqual({ start: 3, end: 8 });
    expect(highlightFor(sel, passages[1])).toBeNull();
    expect(highlightFor(null, passages[0])).toBeNull();
    expect(highlightFor(q(2, { passageId: null, sourceStart: 1, sourceEnd: 2 }), passages[0])).toBeNull();
  });

  it('counts analysed questions by a non-empty analyzedAt', () => {
    expect(
      countAnalyzed({ questions: [q(1, { analyzedAt: '2026-01-01 10:00' }), q(2, { analyzedAt: '' }), q(3, { analyzedAt: null }), q(4)] }),
    ).toBe(1);
  });
});

describe('reading a review from an answer', () => {
  it('makes the two lists lists and keeps every other member', () => {
    const r = asReview({ id: 3, title: null, passages: null, extra: 1 });
    expect(r).toMatchObject({ id: 3, title: '', passages: [], questions: [], extra: 1 });
    expect(asReview(null)).toMatchObject({ passages: [], questions: [] });
  });
});

describe('a review after an edit of one question', () => {
  const review: Review = { id: 1, title: 't', passages: [], questions: [q(1), q(2, { stem: 'old' }), q(3)], version: 7 };
  it('takes the question as written and the new version, and keeps the rest', () => {
    const next = withEditedQuestion(review, { question: q(2, { stem: 'new' }), version: 8 });
    expect(next?.version).toBe(8);
    expect(next?.questions.map((x) => x.stem ?? '')).toEqual(['', 'new', '']);
    expect(next?.questions[0]).toBe(review.questions[0]);
  });
  it.each([
    ['no question', {}],
    ['a question of another review', { question: q(9), version: 8 }],
    ['a list instead of a question', { question: [q(2)], version: 8 }],
  ])('changes nothing for %s', (_what, answer) => {
    expect(withEditedQuestion(review, answer)).toBeNull();
  });
});
