import { describe, expect, it } from 'vitest';
import type { LongSentence, Passage } from './model';
import { discourseView, longSentenceView } from './longSentences';

const s = (sentence: string): LongSentence => ({ sentence });
const passage = (id: string, sentences?: (LongSentence | null)[] | null, label?: string): Passage => ({
  id,
  content: '',
  label,
  meta: sentences === undefined ? undefined : { longSentences: sentences },
});

describe('long-sentence groups', () => {
  it('groups passages 1 and 3 as P1 and P3, by position, each with its own sentences', () => {
    const v = longSentenceView({ passages: [passage('a', [s('one'), s('two')]), passage('b', []), passage('c', [s('three')])] });
    expect(v.groups.map((g) => [g.index, g.label, g.sentences.length])).toEqual([
      [0, 'P1', 2],
      [2, 'P3', 1],
    ]);
    expect(v.count).toBe(3);
    expect(v.loose).toEqual([]);
  });

  it('uses a passage label when there is one and skips null sentences', () => {
    const v = longSentenceView({ passages: [passage('a', [null, s('x')], 'Text B')] });
    expect(v.groups).toEqual([{ index: 0, label: 'Text B', sentences: [s('x')] }]);
  });

  it('falls back to the review list only while no passage has sentences', () => {
    const review = [s('r1'), s('r2'), s('r3')];
    expect(longSentenceView({ passages: [passage('a', null), passage('b')], longSentences: review })).toEqual({
      groups: [],
      loose: review,
      count: 3,
    });
    const withGroup = longSentenceView({ passages: [passage('a'), passage('b', [s('p')])], longSentences: review });
    expect([withGroup.loose, withGroup.count]).toEqual([[], 1]);
  });

  it('is empty for a review without any', () => {
    expect(longSentenceView({ passages: [], longSentences: null })).toEqual({ groups: [], loose: [], count: 0 });
  });
});

describe('discourse analysis', () => {
  it('reads every part as text and is left out when nothing is said', () => {
    const meta = {
      discourse: {
        genre: '记叙文',
        context: '人与自我：晚年学游泳',
        paragraphs: ['第一段：决定学游泳', null, 3, ''],
        structure: '时间顺序',
        attitude: 7,
      },
    };
    expect(discourseView(meta as never)).toEqual({
      summary: '记叙文 · 人与自我：晚年学游泳',
      paragraphs: ['第一段：决定学游泳', '3'],
      structure: '时间顺序',
      attitude: '7',
    });
    for (const bad of [undefined, null, {}, { discourse: null }, { discourse: '记叙文' }, { discourse: [] }, { discourse: { genre: '' } }])
      expect(discourseView(bad as never)).toBeUndefined();
  });

  it('rides on its passage group, which still counts only sentences', () => {
    const p: Passage = { id: 'a', content: '', meta: { longSentences: [s('one')], discourse: { genre: '说明文' } } };
    const v = longSentenceView({ passages: [p, { id: 'b', content: '', meta: { discourse: { genre: '记叙文' } } }] });
    expect(v.groups.map((g) => g.discourse?.summary)).toEqual(['说明文']);
    expect(v.count).toBe(1);
  });
});
