import { describe, expect, it } from 'vitest';
import type { Question } from './model';
import { badgeOf, kindLine, stemLine } from './questionView';

const q = (over: Partial<Question>): Question => ({ id: 1, type: 'cloze', numberLabel: '', ordinal: 1, options: [], ...over });

describe('a question card head', () => {
  it.each([
    [{ numberLabel: '21', ordinal: 3 }, '21'],
    [{ numberLabel: '', ordinal: 7 }, '7'],
  ])('badge of %j is %s', (over, want) => {
    expect(badgeOf(q(over))).toBe(want);
  });

  it.each([
    ['a cloze question without stem shows its kind twice', { type: 'cloze', stem: null }, '完形填空', '完形填空 · 待讲评'],
    ['an analysed question says so', { type: 'grammar', stem: 'Fill in', analyzedAt: '2026-12-20 05:00' }, 'Fill in', '语法填空 · 已讲评'],
    [
      'a long stem is cut at 42 code units without ellipsis',
      { type: 'reading', stem: 'x'.repeat(41) + '😀tail' },
      'x'.repeat(41) + '\ud83d',
      '阅读理解 · 待讲评',
    ],
    ['an unknown kind has no label', { type: 'essay', stem: '' }, '', '· 待讲评'],
  ])('%s', (_name, over, stem, kind) => {
    expect([stemLine(q(over)), kindLine(q(over))]).toEqual([stem, kind]);
  });
});
