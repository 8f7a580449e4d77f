import { describe, expect, it } from 'vitest';
import { exportName } from '../library/reviewListModel';
import { localFileName } from '../library/localReviews';
import { DEFAULT_HANDOUT, handoutFileName, handoutPath } from './handout';

describe('handoutPath', () => {
  it('names the format, the copy and every part switched on or off', () => {
    expect(handoutPath({ reviewId: 7 }, DEFAULT_HANDOUT)).toBe(
      '/api/reviews/7/handout?format=docx&copy=student&vocab=1&sentences=1&stats=1&notes=1',
    );
    expect(handoutPath({ reviewId: 7 }, { ...DEFAULT_HANDOUT, copy: 'teacher', format: 'pdf', vocab: false, notes: false })).toBe(
      '/api/reviews/7/handout?format=pdf&copy=teacher&vocab=0&sentences=1&stats=1&notes=0',
    );
    expect(handoutPath({ reviewId: 7 }, DEFAULT_HANDOUT, 'png')).toBe(
      '/api/reviews/7/handout?format=png&copy=student&vocab=1&sentences=1&stats=1&notes=1',
    );
    expect(handoutPath({ shareToken: 'Ab-_9' }, DEFAULT_HANDOUT, 'pdf')).toBe(
      '/api/share/Ab-_9/handout?format=pdf&copy=student&vocab=1&sentences=1&stats=1&notes=1',
    );
  });
});

describe('handoutFileName', () => {
  it.each([
    ['高二期中讲评', 'student', 'docx', '高二期中讲评-学生版.docx'],
    ['高二期中讲评', 'teacher', 'pdf', '高二期中讲评-教师版.pdf'],
    ['期中/讲评:卷*?"<>|.', 'teacher', 'docx', '期中_讲评_卷______-教师版.docx'],
    ['  ..  ', 'student', 'pdf', '讲评-学生版.pdf'],
    ['表情😀 𠀀', 'student', 'docx', '表情😀 𠀀-学生版.docx'],
    // 100 Chinese characters are 300 bytes; a name takes 255: 66 whole characters stay.
    ['讲'.repeat(100), 'teacher', 'pdf', `${'讲'.repeat(66)}-教师版.pdf`],
    ['a'.repeat(199) + '😀', 'student', 'docx', `${'a'.repeat(199)}-学生版.docx`],
    ['讲'.repeat(66) + ' .x', 'student', 'docx', `${'讲'.repeat(66)}-学生版.docx`],
  ] as const)('%s', (title, copy, format, name) => {
    expect(handoutFileName(title, copy, format)).toBe(name);
  });
});

// Every file named after a review keeps its name within the 255 bytes file systems take, cut the
// way the handout's is.
describe('names of exported and saved reviews', () => {
  const bytes = (s: string) => new TextEncoder().encode(s).length;
  it.each([
    ['高二期中讲评', '高二期中讲评.json', '高二期中讲评'],
    ['讲'.repeat(100), `${'讲'.repeat(66)}.json`, '讲'.repeat(66)],
    ['a'.repeat(199) + '😀', `${'a'.repeat(199)}.json`, 'a'.repeat(199)],
    ['期中/讲评:卷', '期中_讲评_卷.json', '期中_讲评_卷'],
    ['  ', '讲评.json', '未命名讲评'],
  ])('%s', (title, exported, saved) => {
    expect(exportName(title)).toBe(exported);
    expect(localFileName(title)).toBe(saved);
    // The desktop adds ".json" and maybe " (2)" to a saved name.
    expect(bytes(`${localFileName(title)} (2).json`)).toBeLessThanOrEqual(255);
  });
});
