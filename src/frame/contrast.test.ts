import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { contrast, parseColour, textContrast } from './contrast';

const tokens = readFileSync(resolve(import.meta.dirname, 'tokens.css'), 'utf8');
const token = (name: string) => {
  const m = new RegExp(`--${name}:\\s*(#[0-9a-fA-F]+)`).exec(tokens);
  if (!m) throw new Error(`no token ${name}`);
  return m[1];
};

describe('contrast', () => {
  it.each([
    ['#000', '#fff', 21],
    ['#ffffff', '#ffffff', 1],
    ['rgb(118, 118, 118)', '#fff', 4.54],
    ['rgba(0, 0, 0, 0.5)', 'rgb(255, 255, 255)', 3.95],
    ['#00000080', '#ffffff', 4.0],
  ])('%s on %s is %d', (fg, bg, want) => {
    expect(textContrast(fg, bg)).toBeCloseTo(want, 1);
  });

  it('does not depend on the order', () => {
    expect(contrast([20, 16, 15], [255, 254, 254])).toBe(contrast([255, 254, 254], [20, 16, 15]));
  });

  it('refuses what is not a colour', () => {
    expect(parseColour('red')).toBeNull();
    expect(parseColour('#12345')).toBeNull();
    expect(() => textContrast('transparentish', '#fff')).toThrow();
  });

  // Lecture mode dims the passage around the lit sentence with ink-500; ink-400, the earlier
  // choice, came to about 3:1 and could not be read from the back of a room.
  it('the dimmed passage ink keeps 4.5:1 on the paper, the lit ink far more', () => {
    expect(textContrast(token('ink-500'), token('paper'))).toBeGreaterThanOrEqual(4.5);
    expect(textContrast(token('ink-400'), token('paper'))).toBeLessThan(4.5);
    expect(textContrast(token('ink-900'), token('highlight'))).toBeGreaterThanOrEqual(7);
  });
});
