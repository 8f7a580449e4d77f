import { describe, expect, it } from 'vitest';
import { evictionPlan, overCapText, sizeText, type KeptEntry } from './keptReviews';

const entry = (id: number, bytes: number, keptAt: number, pinned = false): KeptEntry => ({
  id,
  title: `r${id}`,
  bytes,
  keptAt,
  pinned,
  passages: 1,
  questions: 1,
  analyzed: 0,
});

describe('evictionPlan', () => {
  const kept = [entry(1, 40, 100), entry(2, 40, 300), entry(3, 40, 200, true)];
  it.each([
    ['fits as it is', kept, entry(4, 10, 400), 200, []],
    ['the oldest opened leaves first, not the pinned one', kept, entry(4, 40, 400), 130, [1]],
    ['as many as it takes, oldest first', kept, entry(4, 90, 400), 130, [1, 2]],
    ['kept again, it replaces its own entry and frees nothing', kept, entry(2, 50, 500), 130, []],
    ['pinned ones alone leave no room', kept, entry(4, 100, 400), 130, null],
    ['larger than the cap alone', [], entry(4, 300, 400), 200, null],
  ] as const)('%s', (_, list, incoming, cap, want) => {
    expect(evictionPlan(list, incoming, cap)).toEqual(want);
  });
});

describe('words', () => {
  it('names sizes and the cap for a teacher', () => {
    expect(sizeText(200 * 1024 * 1024)).toBe('200.0 MB');
    expect(sizeText(15_000)).toBe('15 KB');
    expect(overCapText(200 * 1024 * 1024, false)).toBe('这份讲评超过了离线空间上限（200.0 MB），没有存到本机。');
    expect(overCapText(1024 * 1024, true)).toContain('取消固定几份后再打开即可');
  });
});
