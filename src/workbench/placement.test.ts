import { describe, expect, it } from 'vitest';
import { cardWidth, placeCard } from './placement';

describe('word card placement', () => {
  it.each([
    // x, window width → left edge
    [30, 1440, 12],
    [500, 1440, 460],
    [1340, 1440, 1084],
    [52, 1440, 12],
    [53, 1440, 13],
    [200, 300, -56],
  ])('x %i in a window %i wide → left %i', (x, w, left) => {
    expect(placeCard({ x, y: 0 }, w, 900).left).toBe(left);
  });

  it.each([
    // y, window height → top edge
    [300, 900, 314],
    [800, 900, 660],
    [646, 900, 660],
    [100, 200, -40],
  ])('y %i in a window %i high → top %i', (y, h, top) => {
    expect(placeCard({ x: 0, y }, 1440, h).top).toBe(top);
  });

  it.each([
    [1440, 340],
    [372, 340],
    [300, 268],
  ])('in a window %i wide the card is %i wide', (w, want) => {
    expect(cardWidth(w)).toBe(want);
  });
});
