import { describe, expect, it } from 'vitest';
import { DEFAULT_HANDOUT, handoutFileName, handoutPath } from './handout';

describe('handoutPath', () => {
  it('names the format, the copy and every part switched on or off', () => {
    expect(handoutPath({ reviewId: 7 }, DEFAULT_HANDOUT)).toBe('/api/reviews/7/handout?format=docx&copy=student&vocab=1&sentences=1&stats=1&notes=1');
    expect(handoutPath({ reviewId: 7 }, { ...DEFAULT_HANDOUT, copy: 'teacher', format: 'pdf', vocab: false, notes: false })).toBe(
      '/api/reviews/7/handout?format=pdf&copy=teacher&vocab=0&sentences=1&stats=1&notes=0',
    );
    expect(handoutPath({ reviewId: 7 }, DEFAULT_HANDOUT, 'png')).toBe('/api/reviews/7/handout?format=png&copy=student&vocab=1&sentences=1&stats=1&notes=1');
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
