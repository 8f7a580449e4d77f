import { describe, expect, it } from 'vitest';
import { ApiError, apiRequest, errorText, UserError } from '../client/api';
import type { ReviewSummary } from '../workbench/model';
import { greetingName, recentRows } from './homeModel';
import {
  idOf,
  importFailure,
  listFailure,
  parseReviewFile,
  reviewsOf,
  rowMeta,
  rowsOf,
  showSections,
  updatedText,
} from './reviewListModel';

const row = (id: number, kind: string, over: Partial<ReviewSummary> = {}): ReviewSummary => ({
  id,
  kind,
  title: `T${id}`,
  passageCount: 2,
  questionCount: 15,
  updatedAt: '2024-03-07 08:05:09',
  ...over,
});

describe('list rows', () => {
  it.each([
    ['2024-03-07 08:05:09', '03-07 08:05'],
    ['2024-03-07T08:05:09Z', '03-07T08:05'],
    ['2024-03', '03'],
    [null, ''],
  ])('updated %s shows %j', (stamp, shown) => {
    expect(updatedText(stamp)).toBe(shown);
  });

  it('writes the meta line', () => {
    expect(rowMeta(row(1, 'review'))).toBe('2 篇原文 · 15 题 · 更新于 03-07 08:05');
  });

  it('splits by kind in the order received and drops other kinds', () => {
    const rows = [row(5, 'single'), row(3, 'review'), row(9, 'other'), row(1, 'review'), row(2, 'single')];
    expect(rowsOf(rows, 'review').map((r) => r.id)).toEqual([3, 1]);
    expect(rowsOf(rows, 'single').map((r) => r.id)).toEqual([5, 2]);
  });

  it.each([
    [{ reviews: [row(1, 'review'), null, 3] }, [1]],
    [{ reviews: [] }, []],
    [{}, null],
    [null, null],
    [{ reviews: 'x' }, null],
  ])('reads the reviews of %j', (answer, ids) => {
    expect(reviewsOf(answer)?.map((r) => r.id) ?? null).toEqual(ids);
  });

  it.each([
    [7, '7'],
    ['abc', 'abc'],
    ['', null],
    [undefined, null],
    [Number.NaN, null],
    [{}, null],
  ])('id %j in a path is %j', (value, id) => {
    expect(idOf(value)).toBe(id);
  });
});

describe('the chosen file', () => {
  const bytes = (s: string) => new TextEncoder().encode(s);

  it('parses UTF-8 with or without a byte-order mark', () => {
    const value = { version: 1, review: { title: '期末讲评' } };
    expect(parseReviewFile(bytes(JSON.stringify(value)))).toEqual(value);
    expect(parseReviewFile(new Uint8Array([0xef, 0xbb, 0xbf, ...bytes(JSON.stringify(value))]))).toEqual(value);
  });

  it('passes any JSON value through; the service decides', () => {
    expect(parseReviewFile(bytes('[1, "a"]'))).toEqual([1, 'a']);
  });

  it.each(['{"title": ', '', 'not json'])('refuses %j with the parser message', (text) => {
    let caught: unknown;
    try {
      parseReviewFile(bytes(text));
    } catch (err) {
      caught = err;
    }
    expect(caught).toBeInstanceOf(SyntaxError);
    expect(importFailure(caught)).toBe(`导入失败：${(caught as Error).message}`);
    expect((caught as Error).message).not.toBe('');
  });

  it.each<[string, unknown, string]>([
    ['the service’s refusal', new ApiError('不是 Velmora 讲评文件', 400), '导入失败：不是 Velmora 讲评文件'],
    [
      'a file the browser cannot read',
      new DOMException('The requested file could not be read', 'NotReadableError'),
      '导入失败：操作失败，请稍后重试',
    ],
  ])('words %s like any other failure', (_name, err, want) => {
    expect(importFailure(err)).toBe(want);
  });
});

describe('the home screen', () => {
  it.each([
    [{ username: '王老师' }, '王老师'],
    [{ username: '' }, '老师'],
    [{}, '老师'],
    [null, '老师'],
  ])('greets %j as %s', (user, name) => {
    expect(greetingName(user)).toBe(name);
  });

  it('keeps the first four rows of any kind', () => {
    const rows = [1, 2, 3, 4, 5, 6].map((i) => row(i, i % 2 ? 'single' : 'review'));
    expect(recentRows(rows).map((r) => r.id)).toEqual([1, 2, 3, 4]);
    expect(recentRows(rows.slice(0, 2)).map((r) => r.kind)).toEqual(['single', 'review']);
  });
});

describe('a failed load of the list', () => {
  // What apiRequest throws when the transport itself fails (no service, or a cancel).
  const lost = async (name = 'TypeError'): Promise<unknown> => {
    const real = globalThis.fetch;
    globalThis.fetch = () => Promise.reject(Object.assign(new TypeError('Failed to fetch'), { name }));
    try {
      await apiRequest('/api/reviews');
      throw new Error('the request did not fail');
    } catch (err) {
      return err;
    } finally {
      globalThis.fetch = real;
    }
  };

  it('is the offline note for a lost connection, with no toast', async () => {
    expect(listFailure(await lost())).toEqual({ offline: true });
  });

  it.each([
    ['a refusal', new ApiError('服务出错了', 500)],
    ['an unreadable answer', new UserError('服务返回的数据无法识别，请稍后重试')],
  ])('is a toast with the words for %s', (_, err) => {
    expect(listFailure(err)).toEqual({ offline: false, toast: errorText(err) });
  });

  it('is a toast for a cancelled request', async () => {
    const err = await lost('AbortError');
    expect(listFailure(err)).toEqual({ offline: false, toast: errorText(err) });
  });

  it.each([
    [false, 0, true],
    [true, 0, false],
    [true, 2, true],
  ])('offline %s with %i rows known draws the sections: %s', (offline, n, shown) => {
    expect(showSections(offline, Array.from({ length: n }))).toBe(shown);
  });
});
