import { describe, expect, it } from 'vitest';
import { litRange } from './litRange';

const lit = (content: string, piece: string, kind: string) => {
  const start = content.indexOf(piece);
  const r = litRange(content, { start, end: start + piece.length }, kind);
  return r ? content.slice(r.start, r.end) : null;
};

const CLOZE =
  'Everyone thought it was a __41__ idea. "You might get hurt," Mrs. Green warned, but he only __42__.\nNext day he __43__ again!';
const SEVEN = 'Plan your time well. __36__ Then stick to it. Try to rest, too.\n__37__ It helps.';
const READING = 'First line of one paragraph. Another sentence here.\nThe second paragraph, with the span. And more.\nThird.';

describe('the range kept in full ink', () => {
  it.each([
    ['a cloze blank lights its sentence', CLOZE, '__41__', 'cloze', 'Everyone thought it was a __41__ idea.'],
    [
      'quotes and an abbreviation stay inside one sentence',
      CLOZE,
      '__42__',
      'cloze',
      '"You might get hurt," Mrs. Green warned, but he only __42__.',
    ],
    ['a line break ends a sentence', CLOZE, '__43__', 'grammar', 'Next day he __43__ again!'],
    ['a 七选五 blank takes the sentences on either side', SEVEN, '__36__', 'seven_five', 'Plan your time well. __36__ Then stick to it.'],
    ['... within its own line', SEVEN, '__37__', 'seven_five', '__37__ It helps.'],
    ['a reading span lights its whole paragraph', READING, 'with the span', 'reading', 'The second paragraph, with the span. And more.'],
    [
      'a span over two paragraphs lights both',
      READING,
      'here.\nThe second',
      'reading',
      'First line of one paragraph. Another sentence here.\nThe second paragraph, with the span. And more.',
    ],
    ['the last paragraph runs to the end', READING, 'Third', 'reading', 'Third.'],
    ['a text without sentence ends is one sentence', 'no stop at all __1__ here', '__1__', 'cloze', 'no stop at all __1__ here'],
    ['a decimal point is not an end', 'It cost 3.5 yuan __2__ then. Next.', '__2__', 'cloze', 'It cost 3.5 yuan __2__ then.'],
  ])('%s', (_, content, piece, kind, want) => {
    expect(lit(content, piece, kind)).toBe(want);
  });

  it.each([
    ['no span', null],
    ['a reversed span', { start: 5, end: 2 }],
    ['a span past the text', { start: 500, end: 600 }],
    ['missing offsets', { start: null, end: null }],
  ])('%s lights nothing', (_, span) => {
    expect(litRange(CLOZE, span, 'cloze')).toBeNull();
  });

  it('clamps a span that runs past the text', () => {
    expect(litRange('Short one. Tail', { start: -3, end: 999 }, 'cloze')).toEqual({ start: 0, end: 15 });
  });
});
