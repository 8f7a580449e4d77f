import { describe, expect, it } from 'vitest';
import type { Review, VocabularyEntry } from './model';
import { cutSegments, matchVocabulary, reviewVocabulary } from './vocabulary';

const entry = (word: string, extra: Partial<VocabularyEntry> = {}): VocabularyEntry => ({ word, ...extra });

/** The underlined texts of a passage, in order. */
function underlined(content: string, words: string[]): string[] {
  return matchVocabulary(
    content,
    words.map((w) => entry(w)),
  ).map((m) => content.slice(m.start, m.end));
}

describe('matching vocabulary in a passage', () => {
  it.each([
    ['walk', 'I walk. She Walks; we walked, walking.', ['walk', 'Walks', 'walked', 'walking']],
    ['walk', 'a walker on the sidewalk and the walkway', []],
    ['use', 'He used it; she uses it; use', ['used', 'uses', 'use']],
    ['quick', 'She answered quickly.', ['quickly']],
    ['study', 'Her studies and his study.', ['study']],
    ['run', 'Run, run, RUNS, rerun, running', ['Run', 'run', 'RUNS']],
    ['e.g.', 'e.g. x, e.g.y and e.gz', ['e.g.']],
    ['.net', 'a.net and .net', ['.net']],
    ['c++', 'c++ x and c++1', ['c++']],
    ['(a)|[b]*', 'no (a)|[b]* here; x(a)|[b]*x', ['(a)|[b]*']],
    ['a+b', 'aaab ab a+b', ['a+b']],
    ['^$\\', 'x^$\\y', ['^$\\']],
    ['lose heart', 'Never lose  heart, lose heart.', ['lose heart']],
  ])('%s in %j', (word, content, want) => {
    expect(underlined(content, [word])).toEqual(want);
  });

  it('claims longer words first and never overlaps', () => {
    expect(underlined('a lot of time', ['a lot', 'lot of'])).toEqual(['lot of']);
    expect(underlined('look up, look up to him', ['look', 'look up to'])).toEqual(['look', 'look up to']);
    // A refused occurrence still moves the scan past its end, so the overlapping "walk walk" after it is never tried.
    expect(underlined('qqqqq walk walk walk', ['qqqqq walk', 'walk walk'])).toEqual(['qqqqq walk']);
  });

  it('keeps vocabulary order between words of equal length and sorts matches by position', () => {
    const ms = matchVocabulary('tea sea tea', [entry('sea'), entry('tea')]);
    expect(ms.map((m) => [m.start, m.entry.word])).toEqual([
      [0, 'tea'],
      [4, 'sea'],
      [8, 'tea'],
    ]);
  });

  it('counts offsets in UTF-16 code units', () => {
    const content = '😀 walk 中文 walks';
    expect(matchVocabulary(content, [entry('walk')]).map((m) => [m.start, m.end])).toEqual([
      [3, 7],
      [11, 16],
    ]);
  });
});

describe('the review vocabulary', () => {
  const review = (over: Partial<Review>): Review => ({ id: 1, title: 't', passages: [], questions: [], ...over });

  it('visits questions, then passages, then the review; first lower-cased word wins', () => {
    const r = review({
      questions: [
        {
          id: 1,
          type: 'cloze',
          numberLabel: '1',
          ordinal: 1,
          options: [],
          analysis: { vocabulary: [entry('Run', { pos: 'v.' }), entry('a')] },
        },
        { id: 2, type: 'cloze', numberLabel: '2', ordinal: 2, options: [] },
      ],
      passages: [{ id: 'p', content: '', meta: { vocabulary: [entry('run', { pos: 'n.' }), null, entry('brave')] } }],
      vocab: [entry('BRAVE'), entry('fear'), { word: '' } as VocabularyEntry, {} as VocabularyEntry],
    });
    expect(reviewVocabulary(r)).toEqual([entry('Run', { pos: 'v.' }), entry('brave'), entry('fear')]);
  });

  it('takes a word that is not text in its text form and drops one-character words', () => {
    const r = review({ vocab: [{ word: 42 } as unknown as VocabularyEntry, { word: 7 } as unknown as VocabularyEntry] });
    expect(reviewVocabulary(r).map((e) => e.word)).toEqual(['42']);
  });

  it('is empty for an empty review', () => {
    expect(reviewVocabulary(review({}))).toEqual([]);
  });
});

describe('cutting a passage into segments', () => {
  const content = 'We walk home.'; // "walk" is 3..7
  const matches = matchVocabulary(content, [entry('walk')]);
  const show = (span: { start?: number | null; end?: number | null } | null) =>
    cutSegments(content, matches, span).map((s) => `${s.marked ? '[' : ''}${s.entry ? '_' : ''}${s.text}${s.marked ? ']' : ''}`);

  it.each([
    ['no span', null, ['We ', '_walk', ' home.']],
    ['a span over the word', { start: 3, end: 7 }, ['We ', '[_walk]', ' home.']],
    ['a span starting inside the word splits it', { start: 5, end: 10 }, ['We ', '_wa', '[_lk]', '[ ho]', 'me.']],
    ['a start below 0 marks from the beginning', { start: -4, end: 2 }, ['[We]', ' ', '_walk', ' home.']],
    ['an end beyond the text marks to the end', { start: 8, end: 99 }, ['We ', '_walk', ' ', '[home.]']],
    ['a start at the end marks nothing', { start: 13, end: 20 }, ['We ', '_walk', ' home.']],
    ['a reversed span marks nothing', { start: 7, end: 3 }, ['We ', '_walk', ' home.']],
    ['an empty span marks nothing', { start: 3, end: 3 }, ['We ', '_walk', ' home.']],
    ['a missing start marks nothing', { start: null, end: 5 }, ['We ', '_walk', ' home.']],
    ['a missing end marks nothing', { start: 3 }, ['We ', '_walk', ' home.']],
    ['fractional offsets widen to whole units', { start: 0.5, end: 1.2 }, ['[We]', ' ', '_walk', ' home.']],
    ['offsets that are not numbers mark nothing', { start: '1', end: NaN } as never, ['We ', '_walk', ' home.']],
  ])('%s', (_name, span, want) => {
    expect(show(span)).toEqual(want);
  });

  it('cuts at the lit range too, inside an item as well', () => {
    const lit = cutSegments(content, matches, { start: 3, end: 7 }, { start: 5, end: 13 });
    expect(lit.map((s) => `${s.lit ? '+' : ''}${s.text}`)).toEqual(['We ', 'wa', '+lk', '+ home.']);
    expect(lit.filter((s) => s.marked).map((s) => s.text)).toEqual(['wa', 'lk']);
    expect(cutSegments(content, matches, null).some((s) => s.lit)).toBe(false);
  });

  it('gives both halves of a split item the same entry', () => {
    const parts = cutSegments(content, matches, { start: 5, end: 10 }).filter((s) => s.entry);
    expect(parts).toHaveLength(2);
    expect(parts[0].entry).toBe(parts[1].entry);
  });

  it('covers the text exactly, and shows nothing for an empty text', () => {
    const text = 'a lot of walking, walks and walked';
    const ms = matchVocabulary(text, [entry('walk'), entry('lot of')]);
    expect(
      cutSegments(text, ms, { start: 2, end: 20 })
        .map((s) => s.text)
        .join(''),
    ).toBe(text);
    expect(cutSegments('', [], { start: 0, end: 5 })).toEqual([]);
  });
});

describe('matching agrees with a plain scan of every pattern', () => {
  // The rule written out directly: scan the whole text per word, longest first, skip overlaps.
  function reference(content: string, words: string[]): [number, number, string][] {
    const order = [...words].sort((a, b) => b.length - a.length);
    const out: [number, number, string][] = [];
    for (const w of order) {
      const re = new RegExp(`\\b${w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?:s|es|ed|d|ing|ly)?\\b`, 'gi');
      for (let m = re.exec(content); m; m = re.exec(content)) {
        const s = m.index;
        const e = s + m[0].length;
        if (!out.some(([a, b]) => a < e && s < b)) out.push([s, e, w]);
      }
    }
    return out.sort((x, y) => x[0] - y[0]);
  }

  let seed = 99;
  const rand = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const pool = [
    'walk walk',
    'qq walk',
    'walk',
    'Walk',
    'us',
    'use',
    'a lot',
    'lot of',
    'e.g.',
    '.net',
    'go',
    'goes',
    'x1',
    'st',
    'ed',
    'lose heart',
    'ab_c',
    'caf\u00e9',
    "don't",
    '-ing',
  ];
  const bits = [
    'qq',
    'walk',
    'walks',
    'WALKED',
    'walking',
    'walker',
    'sidewalk',
    'use',
    'used',
    'uses',
    ' ',
    ' ',
    '  ',
    '.',
    ',',
    'a',
    'lot',
    'of',
    'e.g.',
    'x',
    '.net',
    'go',
    'goes',
    'going',
    'x1',
    '_',
    'st',
    'sted',
    'lose',
    'heart',
    'ab_c',
    'caf\u00e9',
    "don't",
    '-ing',
    '\n',
    '中文',
  ];

  it('on 500 generated texts and word lists', () => {
    for (let i = 0; i < 500; i++) {
      const content = Array.from({ length: 5 + rand(40) }, () => bits[rand(bits.length)] + (rand(3) ? ' ' : '')).join('');
      const words = [...new Set(Array.from({ length: 1 + rand(8) }, () => pool[rand(pool.length)]))];
      const got = matchVocabulary(
        content,
        words.map((w) => entry(w)),
      ).map((m) => [m.start, m.end, m.entry.word]);
      expect(got, JSON.stringify({ content, words })).toEqual(reference(content, words));
    }
  });
});
