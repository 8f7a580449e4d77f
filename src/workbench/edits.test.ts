import { describe, expect, it } from 'vitest';
import {
  arrangeQuestions,
  browseOrder,
  errorRate,
  parseClassTable,
  stepFrom,
  typedClassStats,
  movedOption,
  relettered,
  withNewOption,
  parseDistractors,
  parseGlosses,
  parseLongs,
  parseVocabulary,
  distractorLines,
  restoreBody,
  vocabularyLines,
} from './edits';
import type { Question } from './model';

const q = (numberLabel: string, answer: string, options = 'ABCD', extra: Record<string, unknown> = {}): Question => ({
  id: Number(numberLabel),
  type: options ? 'reading' : 'grammar',
  numberLabel,
  ordinal: 1,
  answer,
  options: [...options].map((label) => ({ label, text: label.toLowerCase() })),
  ...extra,
});

const paper = [q('21', 'B'), q('22', 'A'), q('56', 'was discovered', '')];

describe('parseClassTable', () => {
  it('reads counts, percentages, a Chinese header and a word answer’s error rate', () => {
    const got = parseClassTable('题号\tA\tB\tC\tD\n21\t5\t30\t8\t5\n22, 12%, 60%, 20%, 8%\n\n56\t35', paper);
    expect(got).toEqual({
      ok: true,
      updates: [
        { question: paper[0], classStats: { choices: { A: 10.4, B: 62.5, C: 16.7, D: 10.4 }, students: 48 } },
        { question: paper[1], classStats: { choices: { A: 12, B: 60, C: 20, D: 8 } } },
        { question: paper[2], classStats: { errorRate: 35 } },
      ],
    });
  });

  it('takes the header’s order of options', () => {
    const got = parseClassTable('number,D,C,B,A\n21,0,0,100,0', paper);
    expect(got.ok && got.updates[0].classStats.choices).toEqual({ D: 0, C: 0, B: 100, A: 0 });
  });

  it.each([
    ['a number the paper does not have', '99\t1\t2\t3\t4', '第 1 行：这份讲评里没有第 99 题'],
    ['missing columns', '21\t5\t30', '第 1 行：第 21 题有 4 个选项，只给了 2 个数值'],
    ['a percentage over 100', '21\t120%\t0%\t0%\t0%', '第 1 行：百分比不能超过 100%'],
    ['shares that add up past 100', '21\t60%\t50%\t0%\t0%', '第 1 行：各选项比例之和超过 100%'],
    ['text where a number goes', '21\t5\tabc\t8\t5', '第 1 行：“abc”不是有效的数值'],
    ['an error rate over 100', '56\t130', '第 1 行：错误率不能超过 100%'],
    ['a second line that fails', '21\t5\t30\t8\t5\n22\t1\t2', '第 2 行：第 22 题有 4 个选项，只给了 2 个数值'],
    ['nothing at all', '  \n ', '没有可以读取的成绩数据'],
  ])('refuses %s, naming the line', (_, table, error) => {
    expect(parseClassTable(table, paper)).toEqual({ ok: false, error });
  });
});

describe('error rates and the arranged list', () => {
  const withStats = [
    q('21', 'B', 'ABCD', { classStats: { choices: { A: 10, B: 70, C: 10, D: 10 } } }),
    q('22', 'A'),
    q('56', 'x', '', { classStats: { errorRate: 55 } }),
  ];
  it('reads the recorded rate, else what the answer’s share leaves', () => {
    expect(withStats.map(errorRate)).toEqual([30, null, 55]);
  });
  it('sorts by error rate and filters by a least one', () => {
    expect(arrangeQuestions(withStats, true, null).map((x) => x.numberLabel)).toEqual(['56', '21', '22']);
    expect(arrangeQuestions(withStats, false, 50).map((x) => x.numberLabel)).toEqual(['56']);
    expect(arrangeQuestions(withStats, false, null).map((x) => x.numberLabel)).toEqual(['21', '22', '56']);
  });
});

describe('lists written a line each', () => {
  it('reads distractors in the usual label forms and writes them back', () => {
    const got = parseDistractors('B：与原文相反\nc. 无中生有\n  \nD) 偷换概念\n无标号的一行');
    expect(got).toEqual([
      { label: 'B', why: '与原文相反' },
      { label: 'C', why: '无中生有' },
      { label: 'D', why: '偷换概念' },
    ]);
    expect(parseDistractors(distractorLines(got))).toEqual(got);
  });
  it('reads vocabulary, glosses and long sentences split by bars', () => {
    const vocab = parseVocabulary('walk | v. | 走；陪……走 | walk sb. through\nshy');
    expect(vocab).toEqual([
      { word: 'walk', pos: 'v.', meanings: ['走', '陪……走'], usage: 'walk sb. through' },
      { word: 'shy', pos: '', meanings: [], usage: '' },
    ]);
    expect(parseVocabulary(vocabularyLines(vocab))).toEqual(vocab);
    expect(parseGlosses('A | Excited. | adj. | 兴奋的')).toEqual([
      { label: 'A', text: 'Excited.', pos: 'adj.', meaning: '兴奋的', usage: '' },
    ]);
    expect(parseLongs('It was late. ｜ 主系表 ｜ 天晚了。')).toEqual([
      { sentence: 'It was late.', analysis: '主系表', translation: '天晚了。' },
    ]);
  });
});

describe('the keyboard’s walk through the questions', () => {
  const at = (n: string, passageId: string | null, rate?: number) =>
    q(n, 'A', 'AB', { passageId, ...(rate === undefined ? {} : { classStats: { errorRate: rate } }) });
  const review = {
    passages: [
      { id: 'p1', content: '' },
      { id: 'p2', content: '' },
    ],
    questions: [at('21', 'p1', 10), at('22', 'p1', 60), at('0', null), at('41', 'p2', 80), at('42', 'p2', 20)],
  };
  const numbers = (qs: Question[]) => qs.map((x) => x.numberLabel);

  it.each([
    ['passage after passage, a question of no passage once', false, null, ['21', '22', '0', '41', '42']],
    ['each passage sorted by error rate', true, null, ['22', '21', '0', '41', '42']],
    ['each passage filtered by the threshold', false, 50, ['22', '41']],
  ])('%s', (_, byError, minError, want) => {
    expect(numbers(browseOrder(review, byError, minError))).toEqual(want);
  });

  it('without passages walks the whole list', () => {
    expect(numbers(browseOrder({ passages: [], questions: review.questions }, false, null))).toEqual(['21', '22', '0', '41', '42']);
  });

  it.each([
    ['J moves on', 22, 1, '0'],
    ['K moves back', 22, -1, '21'],
    ['the last stays last', 42, 1, '42'],
    ['the first stays first', 21, -1, '21'],
    ['without a selection J starts at the top', null, 1, '21'],
    ['... and K at the bottom', 99, -1, '42'],
  ])('%s', (_, selected, by, want) => {
    expect(stepFrom(browseOrder(review, false, null), selected, by)?.numberLabel).toBe(want);
  });

  it('an empty order has nowhere to go', () => {
    expect(stepFrom([], 1, 1)).toBeNull();
  });
});

describe('restoreBody', () => {
  const analysis = { answer: 'B', skill: '细节理解', distractors: [{ label: 'A', why: '相反' }, null], writtenFor: null };
  const pen = { tool: 'pen', color: 'red', box: 'stem', at: 0, x: 0, y: 0, points: [0, 0] };
  const full = q('22', 'A', 'AB', {
    passageId: 7,
    stem: 'Why?',
    sourceStart: 3,
    sourceEnd: 9,
    note: '先讲',
    classStats: { errorRate: 40 },
    analysis,
    analyzedAt: '2026-03-07 08:00:00',
    editedAt: '2026-03-07 09:00:00',
    practice: [{ passage: 'x', answer: 'A' }],
    ink: [pen],
  });
  const list = [q('21', 'B'), full, q('23', 'C')];

  it("carries every member, the commentary with its empty entries left out, and the teacher's mark", () => {
    expect(restoreBody(list, 22)).toEqual({
      after: 21,
      numberLabel: '22',
      stem: 'Why?',
      options: [
        { label: 'A', text: 'a' },
        { label: 'B', text: 'b' },
      ],
      answer: 'A',
      type: 'reading',
      passageId: 7,
      sourceStart: 3,
      sourceEnd: 9,
      note: '先讲',
      classStats: { errorRate: 40 },
      practice: [{ passage: 'x', answer: 'A' }],
      analysis: { answer: 'B', skill: '细节理解', distractors: [{ label: 'A', why: '相反' }] },
      edited: true,
      ink: [pen],
    });
  });

  it.each([
    ['the first goes before the next one', [full, q('23', 'C')], { before: 23 }],
    ['the only one goes at the end', [full], {}],
  ])('%s', (_, qs, place) => {
    const body = restoreBody(qs, 22)!;
    expect([body.after, body.before]).toEqual([(place as { after?: number }).after, (place as { before?: number }).before]);
  });

  it('leaves out what the question never had, and knows nothing of a question not listed', () => {
    expect(restoreBody([q('21', 'B')], 21)).toEqual({
      numberLabel: '21',
      stem: '',
      options: [...'ABCD'].map((l) => ({ label: l, text: l.toLowerCase() })),
      answer: 'B',
      type: 'reading',
      passageId: null,
    });
    // Commentary never written (no analyzedAt) is not put back as if it were.
    expect(restoreBody([q('21', 'B', 'AB', { analysis: { answer: 'B' } })], 21)).not.toHaveProperty('analysis');
    expect(restoreBody(list, 99)).toBeNull();
  });
});

describe('typedClassStats', () => {
  it.each([
    ['nothing typed is no results', {}, '', { ok: true, classStats: null }],
    ['blank shares and a blank rate are nothing too', { A: ' ', B: '' }, '  ', { ok: true, classStats: null }],
    [
      'shares of the options there are, as numbers',
      { A: '12.5', B: ' 60 ', C: '0' },
      '',
      { ok: true, classStats: { choices: { A: 12.5, B: 60, C: 0 } } },
    ],
    ['a share of an option since deleted is left out', { A: '20', F: '300' }, '', { ok: true, classStats: { choices: { A: 20 } } }],
    ['a rate alone', {}, '35', { ok: true, classStats: { errorRate: 35 } }],
    ['shares and a rate at the ends of the range', { A: '100' }, '0', { ok: true, classStats: { choices: { A: 100 }, errorRate: 0 } }],
    ['a share over 100 is named', { A: '10', B: '100.5' }, '', { ok: false, error: '选项 B 的比例要在 0 到 100 之间' }],
    ['a share below 0 is named', { C: '-1' }, '', { ok: false, error: '选项 C 的比例要在 0 到 100 之间' }],
    ['a share that is no number is named before the rate', { A: '三成' }, 'x', { ok: false, error: '选项 A 的比例要在 0 到 100 之间' }],
    ['a rate that is no number', { A: '10' }, '40%', { ok: false, error: '错误率要在 0 到 100 之间' }],
    ['a rate over 100', {}, '101', { ok: false, error: '错误率要在 0 到 100 之间' }],
  ])('%s', (_, shares, rate, want) => {
    expect(typedClassStats(shares as Record<string, string>, ['A', 'B', 'C', 'D'], rate)).toEqual(want);
  });
});

describe("a question's options in its editor", () => {
  const abc = [...'ABC'].map((label) => ({ label, text: label.toLowerCase() }));
  it.each([
    ['down one', 0, 1, 'BAC'],
    ['up one', 2, -1, 'ACB'],
    ['up from the top stays', 0, -1, 'ABC'],
    ['down from the bottom stays', 2, 1, 'ABC'],
  ])('moved %s', (_, i, by, order) => {
    expect(
      movedOption(abc, i, by)
        .map((o) => o.label)
        .join(''),
    ).toBe(order);
  });

  it('letters the options in their order, leaving an eighth its own, and adds one lettered after the last', () => {
    const eight = [...'DCBAXYZQ'].map((label) => ({ label, text: '' }));
    expect(relettered(eight).map((o) => o.label)).toEqual([...'ABCDEFG', 'Q']);
    expect(withNewOption(abc).at(-1)).toEqual({ label: 'D', text: '' });
    expect(withNewOption(eight.slice(0, 7)).at(-1)).toEqual({ label: '', text: '' });
    expect(withNewOption([])).toEqual([{ label: 'A', text: '' }]);
  });
});
