// Matching and cutting one long passage against a large review vocabulary: the work redone on
// every change of passage or review.
import { bench, describe } from 'vitest';
import type { VocabularyEntry } from './model';
import { cutSegments, matchVocabulary, reviewVocabulary } from './vocabulary';

// A small deterministic generator, so every run measures the same text.
let seed = 7;
const rand = (n: number) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};
const syllables = ['ta', 'ken', 'ro', 'mi', 'sul', 'at', 'ven', 'dor', 'pe', 'li', 'qua', 'st', 'ex', 'on', 'ri'];
const word = () => Array.from({ length: 2 + rand(3) }, () => syllables[rand(syllables.length)]).join('');

const lexicon = Array.from({ length: 900 }, word);
let content = '';
while (content.length < 6000) {
  const w = lexicon[rand(lexicon.length)];
  content +=
    (rand(9) === 0 ? w[0].toUpperCase() + w.slice(1) : w) + ['s', 'ed', 'ing', '', '', ''][rand(6)] + (rand(12) === 0 ? '.\n' : ' ');
}
content = content.slice(0, 6000);

const vocabulary: VocabularyEntry[] = [];
const seen = new Set<string>();
while (vocabulary.length < 400) {
  const w = rand(5) === 0 ? `${lexicon[rand(lexicon.length)]} ${lexicon[rand(lexicon.length)]}` : lexicon[rand(lexicon.length)];
  if (!seen.has(w)) {
    seen.add(w);
    vocabulary.push({ word: w, pos: 'n.', meanings: ['释义'] });
  }
}
const matches = matchVocabulary(content, vocabulary);
const span = { start: 2400, end: 2800 };

describe(`a ${content.length}-character passage, ${vocabulary.length} entries, ${matches.length} matches`, () => {
  bench('match the vocabulary', () => {
    matchVocabulary(content, vocabulary);
  });
  bench('cut into segments', () => {
    cutSegments(content, matches, span);
  });
  bench('match and cut', () => {
    cutSegments(content, matchVocabulary(content, vocabulary), span);
  });
  bench('build the review vocabulary (60 questions × 7 entries)', () => {
    reviewVocabulary({
      questions: Array.from({ length: 60 }, (_, i) => ({
        id: i,
        type: 'reading',
        numberLabel: String(i),
        ordinal: i,
        options: [],
        analysis: { vocabulary: vocabulary.slice((i * 7) % 400, ((i * 7) % 400) + 7) },
      })),
      passages: [],
    });
  });
});
