// Where the word card opens: beside the point, pulled back inside the window on the right and at
// the bottom only, so a narrow or low window may push it past the left or top edge.

export const CARD_WIDTH = 340;

export interface Point {
  x: number;
  y: number;
}

/** The card's left and top edge, in window px, for a point in a window of width W and height H. */
export function placeCard(point: Point, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.min(Math.max(12, point.x - 40), width - 356),
    top: Math.min(point.y + 14, height - 240),
  };
}

/** The card's width: 340 px, or the window less 32 px when that is smaller. */
export function cardWidth(windowWidth: number): number {
  return Math.min(CARD_WIDTH, windowWidth - 32);
}

/** The large card of lecture mode: wider, kept inside the window on every side it can be. */
export function placeLargeCard(point: Point, width: number, height: number): { left: number; top: number; width: number } {
  const w = Math.min(Math.round(width * 0.34), width - 32);
  return {
    left: Math.max(12, Math.min(point.x - 40, width - w - 16)),
    top: Math.max(12, Math.min(point.y + 18, height - Math.round(height * 0.42))),
    width: w,
  };
}
