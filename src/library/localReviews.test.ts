import { describe, expect, it } from 'vitest';
import { baseName, LOCAL_MAX_CHARS, localFileName, parseLocalReview, readFailure, relinkedText, savedFrom } from './localReviews';

const file = (over: Record<string, unknown> = {}) =>
  JSON.stringify({
    format: 'velmora-review',
    version: 1,
    title: '期末讲评',
    passages: [{ id: 'p1', content: 'x' }],
    questions: [],
    ...over,
  });

describe('parseLocalReview', () => {
  it.each([
    ['an exported file opens', file(), null],
    ['a file without a format member but with the lists opens', JSON.stringify({ title: 't', passages: [], questions: [] }), null],
    ['half a file', '{"title": "t", "passages": [', '不是 JSON 文件，无法打开'],
    ['a list instead of an object', '[1, 2]', '不是讲评文件'],
    ['another program’s format', file({ format: 'other' }), '不是 Velmora 讲评文件'],
    ['no questions list', file({ questions: undefined }), '不是讲评文件：缺少原文或题目'],
    ['a title that is not text', file({ title: 7 }), '不是讲评文件：缺少标题'],
    ['over the size limit, before any parsing', ' '.repeat(LOCAL_MAX_CHARS + 1), '文件过大（约 20.0 MB），本机讲评最大 20 MB'],
  ])('%s', (_, content, reason) => {
    const got = parseLocalReview('a.json', content);
    if (reason === null) expect(got.ok).toBe(true);
    else expect(got).toEqual({ name: 'a.json', ok: false, reason });
  });

  it('reads the file’s passages and questions as a review', () => {
    const got = parseLocalReview('a.json', file());
    expect(got.ok && got.review.title).toBe('期末讲评');
    expect(got.ok && got.review.passages.length).toBe(1);
  });
});

describe('readFailure and names', () => {
  it('words the shell’s refusals for a teacher', () => {
    expect(readFailure('a.json', 'stream did not contain valid UTF-8')).toMatchObject({ reason: '不是 UTF-8 文本，无法打开' });
    expect(readFailure('a.json', 'Permission denied (os error 13)')).toMatchObject({ reason: '读取失败：Permission denied (os error 13)' });
  });

  it.each([
    ['/home/t/review/期末.json', '期末.json'],
    ['C:\\velmora\\review\\Unit 3.json', 'Unit 3.json'],
    ['plain.json', 'plain.json'],
  ])('baseName(%j) is %j', (path, name) => expect(baseName(path)).toBe(name));

  it('names a blank title', () => {
    expect(localFileName('  ')).toBe('未命名讲评');
    expect(localFileName(' Unit 3 ')).toBe('Unit 3');
  });
});

describe('savedFrom', () => {
  it.each([
    ['a file saved from a review', { savedFrom: { id: 12, version: 0 } }, { id: 12, version: 0 }],
    ['a file from before', {}, null],
    ['an id that is text', { savedFrom: { id: '12', version: 3 } }, { id: 12, version: 3 }],
    ['no id', { savedFrom: { version: 3 } }, null],
    ['a negative version', { savedFrom: { id: 12, version: -1 } }, null],
    ['a fraction', { savedFrom: { id: 1.5, version: 3 } }, null],
    ['a list', { savedFrom: [12, 3] }, null],
  ])('%s', (_, f, want) => {
    expect(savedFrom(f as Record<string, unknown>)).toEqual(want);
  });

  it('a relinked file names the new review and keeps everything else', () => {
    const f = { title: '期末讲评', passages: [], questions: [{ stem: 'Q' }], savedFrom: { id: 1, version: 2 } };
    const again = JSON.parse(relinkedText(f, { id: 9, version: 4 }));
    expect(again).toEqual({ ...f, savedFrom: { id: 9, version: 4 } });
    expect(savedFrom(again)).toEqual({ id: 9, version: 4 });
  });
});
