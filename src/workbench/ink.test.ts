import { describe, expect, it } from 'vitest';
import { hits, InkBook, isStroke, MAX_STROKE_POINTS, MAX_STROKES, StrokeBuilder, strokePoints, strokeRuns, type Stroke } from './ink';

const stroke = (over: Partial<Stroke> = {}): Stroke => ({
  tool: 'pen',
  color: 'red',
  box: 'passage',
  at: 3,
  x: 10,
  y: -20,
  points: [0, 0, 50, 0],
  ...over,
});
const anchor = { box: 'stem', at: 4, left: 100, top: 200, em: 20 };

describe('a stroke as this program writes it', () => {
  it.each([
    ['a pen stroke', stroke(), true],
    ['a marker stroke with pressure', stroke({ tool: 'marker', color: 'yellow', pressure: [10, 90] }), true],
    ['another tool', { ...stroke(), tool: 'laser' }, false],
    ['a colour of its own', { ...stroke(), color: '#f0f' }, false],
    ['half a point', stroke({ points: [0, 0, 5] }), false],
    ['no point', stroke({ points: [] }), false],
    ['pressure for other points', stroke({ pressure: [1] }), false],
    ['a box name with markup', stroke({ box: '<b>' }), false],
    ['an offset that is not whole', stroke({ at: 1.5 }), false],
    ['a point past the cap', stroke({ points: Array.from({ length: 2 * MAX_STROKE_POINTS + 2 }, () => 0) }), false],
    ['no object', 'M0 0 L5 5', false],
  ])('%s', (_, value, ok) => {
    expect(isStroke(value)).toBe(ok);
  });
});

describe('building a stroke', () => {
  it('keeps points in hundredths of an em from the first, and the first from its character', () => {
    const b = new StrokeBuilder('pen', 'blue', anchor, 110, 190, null);
    b.add(130, 190, null);
    b.add(130.1, 190, null); // the same point at this precision
    b.add(120, 230, null);
    expect(b.finish()).toEqual({ tool: 'pen', color: 'blue', box: 'stem', at: 4, x: 50, y: -50, points: [0, 0, 100, 0, 50, 200] });
  });

  it('keeps pressure only when it varies, and stops at the room left', () => {
    const steady = new StrokeBuilder('pen', 'red', anchor, 0, 0, 0.5);
    steady.add(10, 0, 0.5);
    expect(steady.finish().pressure).toBeUndefined();
    const pressed = new StrokeBuilder('pen', 'red', anchor, 0, 0, 0.2, 3);
    expect(pressed.add(10, 0, 0.9)).toBe(true);
    expect(pressed.add(20, 0, 0.9)).toBe(true);
    expect(pressed.add(30, 0, 0.9)).toBe(false);
    expect(pressed.full).toBe(true);
    expect(pressed.finish().pressure).toEqual([20, 90, 90]);
  });

  it('is drawn back where it was drawn, at any em', () => {
    const b = new StrokeBuilder('pen', 'red', anchor, 110, 190, null);
    b.add(150, 210, null);
    const s = b.finish();
    expect(strokePoints(s, anchor.left, anchor.top, anchor.em)).toEqual([110, 190, 150, 210]);
    // Twice the type: twice as far from the character's corner, twice as long.
    expect(strokePoints(s, 100, 200, 40)).toEqual([120, 180, 200, 220]);
  });
});

describe('drawing and erasing', () => {
  it('draws a pressed pen as runs of one width each, joined end to start', () => {
    const s = stroke({ points: [0, 0, 100, 0, 200, 0, 300, 0], pressure: [10, 10, 90, 90] });
    const runs = strokeRuns(s, strokePoints(s, 0, 0, 10), 10);
    expect(runs.map((r) => r.d)).toEqual(['M1 -2L11 -2', 'M11 -2L21 -2L31 -2']);
    expect(runs[0].width).toBeLessThan(runs[1].width);
    const dot = strokeRuns(stroke({ points: [0, 0] }), [5, 5], 10);
    expect(dot.map((r) => r.d)).toEqual(['M5 5l0 0']);
    expect(dot[0].width).toBeCloseTo(1.4);
  });

  it.each([
    ['on the line', 50, 3, true],
    ['beyond its end', 70, 0, false],
    ['within the reach', 50, 6, true],
    ['past the reach', 50, 9, false],
  ])('a point %s', (_, x, y, hit) => {
    expect(hits([0, 0, 60, 0], 1, x, y, 5)).toBe(hit);
  });
});

/** A save that answers when the test says so, recording what it was sent. */
function slowSaves() {
  const sent: { qid: unknown; n: number }[] = [];
  const waiting: { ok: () => void; fail: (e: Error) => void }[] = [];
  const save = (qid: unknown, strokes: readonly Stroke[]) => {
    sent.push({ qid, n: strokes.length });
    return new Promise<void>((ok, fail) => waiting.push({ ok, fail }));
  };
  return { sent, waiting, save };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the strokes of a review', () => {
  it('saves one request at a time, each question its newest list', async () => {
    const s = slowSaves();
    const book = new InkBook([{ id: 1, ink: [stroke(), 'not a stroke'] }], s.save);
    expect(book.strokes(1)).toHaveLength(1);
    book.add(1, stroke());
    book.add(1, stroke());
    book.add(2, stroke());
    expect(book.state).toBe('saving');
    expect(s.sent).toEqual([{ qid: 1, n: 2 }]);
    s.waiting.shift()!.ok();
    await settle();
    // The two later strokes of question 1 went as one list, then question 2.
    expect(s.sent).toEqual([
      { qid: 1, n: 2 },
      { qid: 1, n: 3 },
    ]);
    s.waiting.shift()!.ok();
    await settle();
    s.waiting.shift()!.ok();
    await settle();
    expect(s.sent[2]).toEqual({ qid: 2, n: 1 });
    expect(book.state).toBe('saved');
  });

  it('keeps a list that failed to save and sends it with the next change', async () => {
    const s = slowSaves();
    const book = new InkBook([], s.save);
    book.add(1, stroke());
    s.waiting.shift()!.fail(new Error('讲评服务暂时连不上，请检查网络后重试'));
    await settle();
    expect(book.state).toBe('unsaved');
    expect(book.error).toBe('讲评服务暂时连不上，请检查网络后重试');
    expect(book.strokes(1)).toHaveLength(1);
    book.add(2, stroke());
    expect(s.sent.at(-1)).toEqual({ qid: 1, n: 1 });
    s.waiting.shift()!.ok();
    await settle();
    s.waiting.shift()!.ok();
    await settle();
    expect(s.sent.at(-1)).toEqual({ qid: 2, n: 1 });
    expect([book.state, book.error]).toEqual(['saved', '']);
  });

  it('takes back a stroke, an erasure and a clearing, in turn; without any, the last stroke', () => {
    const book = new InkBook([{ id: 1, ink: [stroke({ at: 0 })] }], async () => {});
    const a = stroke({ at: 1 });
    const b = stroke({ at: 2 });
    book.add(1, a);
    book.add(1, b);
    book.erase(1, 1);
    book.clear(1);
    const ats = () => book.strokes(1).map((s) => s.at);
    expect(ats()).toEqual([]);
    book.undo(1);
    expect(ats()).toEqual([0, 2]);
    book.undo(1);
    expect(ats()).toEqual([0, 1, 2]);
    book.undo(1);
    expect(ats()).toEqual([0, 1]);
    book.undo(1);
    expect(ats()).toEqual([0]);
    expect(book.undo(1)).toBe(true);
    expect(book.undo(1)).toBe(false);
  });

  it('takes the strokes a review now carries, but never over a list of its own still to be saved', async () => {
    const s = slowSaves();
    const book = new InkBook([{ id: 1, ink: [stroke({ at: 5 })] }, { id: 2 }], s.save);
    // The service moved question 1's stroke with an edit of its passage; question 2 gets one.
    book.adopt([{ id: 1, ink: [stroke({ at: 4 })] }, { id: 2, ink: [stroke({ at: 9 })] }, { id: 3 }]);
    expect([book.strokes(1)[0].at, book.strokes(2)[0].at, book.strokes(3)]).toEqual([4, 9, []]);
    book.add(1, stroke({ at: 7 }));
    book.add(1, stroke({ at: 8 })); // one list in flight, a newer one waiting
    book.adopt([{ id: 1, ink: [stroke({ at: 4 })] }]);
    expect(book.strokes(1).map((x) => x.at)).toEqual([4, 7, 8]);
    s.waiting.shift()!.ok();
    await settle();
    book.adopt([{ id: 1, ink: [] }]);
    expect(book.strokes(1)).toHaveLength(3);
  });

  it('without a save (a file of the desktop folder) keeps strokes for the visit and sends nothing', () => {
    const book = new InkBook([{ id: 1, ink: [stroke()] }], null);
    book.add(1, stroke());
    book.undo(1);
    book.add(2, stroke());
    book.adopt([{ id: 1, ink: [] }]);
    expect([book.kept, book.state, book.strokes(1).length, book.strokes(2).length]).toEqual([false, 'saved', 1, 1]);
  });

  it('refuses a stroke past the cap with the reason, and keeps the rest', () => {
    const full = Array.from({ length: MAX_STROKES }, () => stroke());
    const book = new InkBook([{ id: 1, ink: full }], async () => {});
    expect(book.add(1, stroke())).toBe('这道题已有 10000 笔，达到上限；请先擦掉或清除一些再画');
    expect(book.strokes(1)).toHaveLength(MAX_STROKES);
  });
});
