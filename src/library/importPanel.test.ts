import { describe, expect, it } from 'vitest';
import {
  allSelected,
  applyBody,
  asDraft,
  firstFile,
  heldToast,
  importedToast,
  paperText,
  previewLine,
  progressId,
  progressText,
  rowSummary,
  rowView,
  splitBody,
  uploadToast,
} from './importPanel';

const draft = asDraft({
  passages: [
    { id: 'p1', content: 'x' },
    { id: 'p2', content: 'y' },
  ],
  questions: [{ numberLabel: '21' }, { numberLabel: '22' }, { numberLabel: '23' }],
});

describe('the paper text', () => {
  it.each([
    ['', null],
    ['   \n\t  ', null],
    ['123456789', null],
    ['\n\n 1234567890 \n\n', '1234567890'],
    ['  第一节 阅读理解  ', null], // eight characters once trimmed
    ['😀😀😀😀😀', '😀😀😀😀😀'], // five emoji are ten UTF-16 units
  ])('%j → %j', (raw, text) => {
    expect(paperText(raw)).toBe(text);
  });
});

describe('request bodies', () => {
  it('sends the type only when one is preferred', () => {
    expect(splitBody('paper text', '')).toEqual({ text: 'paper text' });
    expect(JSON.stringify(splitBody('paper text', ''))).toBe('{"text":"paper text"}');
    expect(splitBody('paper text', 'seven_five')).toEqual({ text: 'paper text', type: 'seven_five' });
  });

  it('applies every passage and the selected questions in draft order, as received', () => {
    const body = applyBody(draft, new Set([2, 0]));
    expect(body.passages).toBe(draft.passages);
    expect(body.questions).toEqual([draft.questions[0], draft.questions[2]]);
    expect(body.questions[0]).toBe(draft.questions[0]);
    expect(applyBody(draft, allSelected(draft)).questions).toEqual(draft.questions);
  });

  it('reads a draft that is not one as empty and keeps unknown members of a good one', () => {
    for (const junk of [null, 'x', 3, [], { passages: 'p', questions: {} }]) {
      expect(asDraft(junk)).toEqual({ passages: [], questions: [], notes: null });
    }
    const q = { numberLabel: '1', sourceStart: 4, sourceEnd: 9, passageId: 'p1' };
    expect(asDraft({ passages: [], questions: [q], notes: '第 2 题没有答案' })).toEqual({
      passages: [],
      questions: [q],
      notes: '第 2 题没有答案',
    });
  });
});

describe('a draft that must be seen before saving', () => {
  it('reads the check only when it names something, whatever else arrives', () => {
    for (const junk of [null, 'x', 4, { leftOut: 'many', notes: 'x' }, { leftOut: 0, notes: [] }, { leftOut: -3, notes: [7, ''] }]) {
      expect(asDraft({ passages: [], questions: [], check: junk }).check).toBeUndefined();
    }
    expect(asDraft({ check: { leftOut: 2.5, notes: ['a', 3, 'b'] } }).check).toEqual({ leftOut: 2, notes: ['a', 'b'] });
  });

  it.each([
    [{ leftOut: 5, notes: ['第 36–40 题未能识别。'] }, '有 5 道题没有切分出来，尚未保存：第 36–40 题未能识别。'],
    [{ leftOut: 0, notes: ['没有找到答案，题目都未填写答案。'] }, '切分结果需要核对，尚未保存：没有找到答案，题目都未填写答案。'],
    [{ leftOut: 2, notes: ['甲。', '乙。', '丙。'] }, '有 2 道题没有切分出来，尚未保存：甲。乙。等'],
    [{ leftOut: 3, notes: [] }, '有 3 道题没有切分出来，尚未保存。'],
  ])('the warning for %j', (check, toast) => {
    expect(heldToast(check)).toBe(toast);
  });
});

describe('texts', () => {
  it.each([
    [undefined, '解析完成（13 字符），正在自动切分…'],
    ['', '解析完成（13 字符），正在自动切分…'],
    [null, '解析完成（13 字符），正在自动切分…'],
    ['PDF 共 3 页', 'PDF 共 3 页（13 字符），正在自动切分…'],
  ])('the upload toast with note %j', (note, toast) => {
    expect(uploadToast(note, '第一节 Reading😀')).toBe(toast);
  });

  it('counts the draft', () => {
    expect(importedToast(draft)).toBe('已导入 2 篇原文、3 道题');
    expect(previewLine(draft, false)).toBe('共 2 篇原文、3 道题。 取消勾选可以丢弃切错的题目；');
    expect(previewLine(draft, true)).toBe('共 2 篇原文、3 道题。 取消勾选可以丢弃切错的题目；保存后会覆盖当前原文与题目。');
  });
});

describe('a preview row', () => {
  const long = 'What does the author mainly want to tell us in the last paragraph of the passage?';
  it.each([
    ['a stem', { stem: 'Why?', options: [{ label: 'A', text: 'x' }] }, 'Why?'],
    ['a long stem, cut at 60', { stem: long }, long.slice(0, 60)],
    [
      'no stem: the options',
      {
        stem: '',
        options: [
          { label: 'A', text: 'went' },
          { label: 'B', text: 'goes' },
        ],
      },
      'A.went  B.goes',
    ],
    ['options without text', { options: [{ label: 'A' }, { label: 'B', text: null }] }, 'A.  B.'],
    [
      'long options, cut at 60',
      { options: ['A', 'B', 'C', 'D'].map((label) => ({ label, text: 'an option that is rather long' })) },
      'A.an option that is rather long  B.an option that is rather ',
    ],
    ['half an emoji is not kept', { stem: `${'x'.repeat(59)}😀tail` }, 'x'.repeat(59)],
    ['nothing at all', {}, ''],
  ])('%s', (_what, q, summary) => {
    expect(rowSummary(q)).toBe(summary);
    expect(rowSummary(q).length).toBeLessThanOrEqual(60);
  });

  it('shows the number, the kind name and a trimmed answer', () => {
    expect(rowView({ numberLabel: '36', type: 'seven_five', answer: ' F ' })).toEqual({
      number: '36',
      kind: '七选五',
      summary: '',
      cut: false,
      answer: 'F',
    });
    expect(rowView({ numberLabel: 5, type: 'essay' })).toEqual({ number: '5', kind: '', summary: '', cut: false, answer: '' });
    expect(rowView(null)).toEqual({ number: '', kind: '', summary: '', cut: false, answer: '' });
    expect([rowView({ stem: 'x'.repeat(60) }).cut, rowView({ stem: 'x'.repeat(61) }).cut]).toEqual([false, true]);
  });
});

it('takes the first of several files', () => {
  const a = new File(['a'], 'a.txt');
  const b = new File(['b'], 'b.txt');
  expect(firstFile([a, b])).toBe(a);
  expect(firstFile([])).toBeNull();
  expect(firstFile(null)).toBeNull();
});

describe("an upload's progress", () => {
  it.each([
    [{ stage: 'ocr', page: 3, pages: 10 }, '正在识别第 3 / 10 页'],
    [{ stage: 'ocr', page: 10, pages: 10 }, '正在识别第 10 / 10 页'],
    [{ stage: 'read', page: 1, pages: 4 }, '正在读取第 1 / 4 页'],
    [{ stage: 'photo', page: 0, pages: 0 }, '正在识别图片文字…'],
    // Nothing the panel can word keeps the plain busy text.
    [{ stage: 'start', page: 0, pages: 0 }, null],
    [{ stage: 'read', page: 0, pages: 0 }, null],
    [{ stage: 'done', page: 10, pages: 10 }, null],
    [{ stage: 'ocr', page: 11, pages: 10 }, null],
    [{ stage: 'ocr', page: 0, pages: 10 }, null],
    [{ stage: 'ocr', page: 2.5, pages: 10 }, null],
    [{ stage: 'ocr', page: '3', pages: 10 }, null],
    [{ stage: 'ocr', page: 3 }, null],
    [null, null],
    ['ocr', null],
  ])('%j → %j', (answer, text) => {
    expect(progressText(answer)).toBe(text);
  });

  it('names each upload afresh, in characters a path carries as they are', () => {
    const ids = new Set(Array.from({ length: 50 }, () => progressId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{22,64}$/);
  });
});
