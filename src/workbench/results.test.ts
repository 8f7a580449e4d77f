import { describe, expect, it } from 'vitest';
import type { Question } from './model';
import { errorPercent, optionBars, rankPaper } from './results';

const q = (over: Partial<Question> & { classStats?: unknown } = {}): Question =>
  ({
    id: 1,
    type: 'reading',
    numberLabel: '21',
    ordinal: 1,
    options: ['A', 'B', 'C', 'D'].map((label) => ({ label, text: label.toLowerCase() })),
    answer: 'B',
    ...over,
  }) as Question;

const bars = (question: Question) =>
  optionBars(question)?.map((b) => `${b.label}${b.isKey ? '✓' : ''}${b.isTopWrong ? '✗' : ''} ${b.share ?? '-'}/${Math.round(b.width)}`);

describe('the bars of an answer step', () => {
  it.each([
    ['shares that add up', { A: 10, B: 63, C: 17, D: 10 }, 'B', ['A 10/10', 'B✓ 63/63', 'C✗ 17/17', 'D 10/10']],
    ['a tie of wrong options marks the first', { A: 20, B: 60, C: 20, D: 0 }, 'B', ['A✗ 20/20', 'B✓ 60/60', 'C 20/20', 'D 0/0']],
    [
      'shares short of 100 (some did not answer) draw as they are',
      { A: 10, B: 40, C: 5, D: 5 },
      'B',
      ['A✗ 10/10', 'B✓ 40/40', 'C 5/5', 'D 5/5'],
    ],
    ['shares over 100 are scaled to fit the frame', { A: 100, B: 100, C: 0, D: 0 }, 'B', ['A✗ 100/50', 'B✓ 100/50', 'C 0/0', 'D 0/0']],
    ['an option without results draws an empty bar', { A: 30, B: 70 }, 'B', ['A✗ 30/30', 'B✓ 70/70', 'C -/0', 'D -/0']],
    ['a question without a key marks neither', { A: 30, B: 70 }, '', ['A 30/30', 'B 70/70', 'C -/0', 'D -/0']],
    ['a key that is no option marks neither', { A: 30, B: 70 }, 'was found', ['A 30/30', 'B 70/70', 'C -/0', 'D -/0']],
    ['everyone right: no wrong option to mark', { A: 0, B: 100, C: 0, D: 0 }, 'B', ['A 0/0', 'B✓ 100/100', 'C 0/0', 'D 0/0']],
    ['junk values are no results', { A: 'x', B: -5, C: NaN, D: 150 }, 'B', ['A -/0', 'B✓ -/0', 'C -/0', 'D✗ 100/100']],
    ['lower-case labels in the options', { A: 40, B: 60 }, 'b', null],
  ])('%s', (_, choices, answer, want) => {
    const question = q({ answer, classStats: { choices } });
    if (want === null) {
      const lower = q({ answer, options: [{ label: 'a' }, { label: 'b' }], classStats: { choices } });
      expect(bars(lower)).toEqual(['a✗ 40/40', 'b✓ 60/60']);
      return;
    }
    expect(bars(question)).toEqual(want);
  });

  it.each([
    ['no results', undefined],
    ['results without choices', { errorRate: 40 }],
    ['choices that are no object', { choices: [1, 2] }],
    ['choices for other labels only', { choices: { E: 50 } }],
  ])('%s: no bars', (_, classStats) => {
    expect(optionBars(q({ classStats }))).toBeNull();
  });

  it('a question without options has no bars, only its rate', () => {
    const grammar = q({ type: 'grammar', options: [], answer: 'was found', classStats: { errorRate: 35.4 } });
    expect(optionBars(grammar)).toBeNull();
    expect(errorPercent(grammar)).toBe(35);
  });

  it.each([
    [{ choices: { A: 10, B: 63, C: 17, D: 10 } }, 37],
    [{ errorRate: 120 }, 100],
    [{ errorRate: -3 }, null],
    [{ choices: { A: 10 } }, null],
    [null, null],
  ])('error rate of %j is %s', (classStats, want) => {
    expect(errorPercent(q({ classStats }))).toBe(want);
  });
});

describe('the whole paper ranked by error rate', () => {
  const paper = [
    q({ id: 1, numberLabel: '21', classStats: { choices: { A: 10, B: 60, C: 20, D: 10 } } }),
    q({ id: 2, numberLabel: '41', type: 'cloze', classStats: { choices: { A: 50, B: 20, C: 20, D: 10 } } }),
    q({ id: 3, numberLabel: '56', type: 'grammar', options: [], answer: 'was', classStats: { errorRate: 40 } }),
    q({ id: 4, numberLabel: '22' }),
    q({ id: 5, numberLabel: '36', type: 'seven_five', answer: '', classStats: { errorRate: 80, choices: { A: 20 } } }),
  ];

  it('ranks across passages, highest first, ties in paper order, and counts the rest', () => {
    const { ranked, without } = rankPaper(paper);
    expect(ranked.map((r) => [r.question.numberLabel, r.rate, r.kind, r.wrong && `${r.wrong.label} ${r.wrong.share}`])).toEqual([
      ['41', 80, '完形填空', 'A 50'],
      ['36', 80, '七选五', null],
      ['21', 40, '阅读理解', 'C 20'],
      ['56', 40, '语法填空', null],
    ]);
    expect(without).toBe(1);
  });

  it('keeps only those at or above the threshold', () => {
    expect(rankPaper(paper, 50).ranked.map((r) => r.question.id)).toEqual([2, 5]);
    expect(rankPaper([], 50)).toEqual({ ranked: [], without: 0 });
  });
});
