// The teacher's pen on the lecture screen, without the DOM: what a stroke is, how it is built from
// pointer positions, drawn, hit by the eraser, and kept per question with its undo and its saving.
//
// A stroke is stored in text coordinates: the character under its first point (`box`, the text
// block; `at`, the UTF-16 offset in it; -1 for the block's own corner), where that point lay from
// the character's box (`x`, `y`), and every point from the first (`points`, pairs), all in
// hundredths of an em. A window or type size change moves and scales the stroke with its words.
import type { Id } from './model';

export type Tool = 'pen' | 'marker';
export type InkColor = 'red' | 'blue' | 'green' | 'yellow';

export interface Stroke {
  tool: Tool;
  color: InkColor;
  box: string;
  at: number;
  x: number;
  y: number;
  points: number[];
  /** 0–100 for each point, when the device gives pressure. */
  pressure?: number[];
}

/** The pen's three colours; the marker is always yellow. */
export const PEN_COLORS: readonly InkColor[] = ['red', 'blue', 'green'];
export const COLOR_NAMES: Readonly<Record<InkColor, string>> = { red: '红', blue: '蓝', green: '绿', yellow: '黄' };

export const MAX_STROKES = 10000;
export const MAX_STROKE_POINTS = 2000;
export const MAX_INK_POINTS = 200000;
const MAX_COORD = 100000;
const MAX_OFFSET = 1000000;
/** Stored units per em. */
export const UNIT = 100;

const int = (v: unknown, lo: number, hi: number) => typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi;

/** Whether a value is a stroke as this program writes it (the service holds strokes to the same rules). */
export function isStroke(v: unknown): v is Stroke {
  if (v === null || typeof v !== 'object') return false;
  const s = v as Record<string, unknown>;
  if (s.tool !== 'pen' && s.tool !== 'marker') return false;
  if (s.color !== 'red' && s.color !== 'blue' && s.color !== 'green' && s.color !== 'yellow') return false;
  if (typeof s.box !== 'string' || !/^[a-z0-9-]{1,24}$/.test(s.box)) return false;
  if (!int(s.at, -1, MAX_OFFSET) || !int(s.x, -MAX_COORD, MAX_COORD) || !int(s.y, -MAX_COORD, MAX_COORD)) return false;
  const p = s.points;
  if (!Array.isArray(p) || p.length === 0 || p.length % 2 !== 0 || p.length / 2 > MAX_STROKE_POINTS) return false;
  if (!p.every((c) => int(c, -MAX_COORD, MAX_COORD))) return false;
  if (s.pressure !== undefined && s.pressure !== null) {
    if (!Array.isArray(s.pressure) || s.pressure.length !== p.length / 2 || !s.pressure.every((w) => int(w, 0, 100))) return false;
  }
  return true;
}

/** The strokes a question carries; anything else in their place is passed over. */
export function inkOf(q: { ink?: unknown } | null | undefined): Stroke[] {
  const ink = q?.ink;
  return Array.isArray(ink) ? ink.filter(isStroke) : [];
}

export const pointCount = (strokes: readonly Stroke[]) => strokes.reduce((n, s) => n + s.points.length / 2, 0);

/** Why no new stroke may begin on a question holding these strokes; null when one may. */
export function capRefusal(strokes: readonly Stroke[]): string | null {
  if (strokes.length >= MAX_STROKES) return `这道题已有 ${MAX_STROKES} 笔，达到上限；请先擦掉或清除一些再画`;
  if (pointCount(strokes) >= MAX_INK_POINTS) return `这道题的笔迹已有 ${MAX_INK_POINTS} 个点，达到上限；请先擦掉或清除一些再画`;
  return null;
}

const POINTS_FULL = `这道题的笔迹已近 ${MAX_INK_POINTS} 个点的上限，这一笔没有保存；请先擦掉或清除一些再画`;

export const LONG_STROKE_TEXT = `这一笔太长，已在 ${MAX_STROKE_POINTS} 个点处结束`;

/** Where a stroke starts: its text anchor, and the anchor's corner and em in screen pixels. */
export interface Anchor {
  box: string;
  at: number;
  left: number;
  top: number;
  em: number;
}

/**
 * A stroke being drawn, from screen positions. `room` is how many points the question can still
 * take; a stroke stops taking points at its own cap or at that.
 */
export class StrokeBuilder {
  readonly points: number[] = [];
  readonly pressure: number[] = [];
  private readonly x0: number;
  private readonly y0: number;
  private pressured = false;
  full = false;

  constructor(
    readonly tool: Tool,
    readonly color: InkColor,
    readonly anchor: Anchor,
    x: number,
    y: number,
    pressure: number | null,
    private readonly room = MAX_STROKE_POINTS,
  ) {
    this.x0 = x;
    this.y0 = y;
    this.add(x, y, pressure);
  }

  /** Adds a point; false once the stroke is full (the point is then not taken). */
  add(x: number, y: number, pressure: number | null): boolean {
    if (this.full) return false;
    const em = this.anchor.em || 1;
    const dx = clampCoord(Math.round(((x - this.x0) / em) * UNIT));
    const dy = clampCoord(Math.round(((y - this.y0) / em) * UNIT));
    const n = this.points.length;
    if (n >= 2 && this.points[n - 2] === dx && this.points[n - 1] === dy) return true;
    if (n / 2 >= Math.min(MAX_STROKE_POINTS, this.room)) {
      this.full = true;
      return false;
    }
    this.points.push(dx, dy);
    const w = pressure === null || !Number.isFinite(pressure) ? 50 : Math.round(Math.max(0, Math.min(1, pressure)) * 100);
    if (pressure !== null) this.pressured = true;
    this.pressure.push(w);
    return true;
  }

  finish(): Stroke {
    const em = this.anchor.em || 1;
    const s: Stroke = {
      tool: this.tool,
      color: this.color,
      box: this.anchor.box,
      at: this.anchor.at,
      x: clampCoord(Math.round(((this.x0 - this.anchor.left) / em) * UNIT)),
      y: clampCoord(Math.round(((this.y0 - this.anchor.top) / em) * UNIT)),
      points: [...this.points],
    };
    // A device without pressure reports one value throughout; that says nothing worth keeping.
    if (this.pressured && this.pressure.some((w) => w !== this.pressure[0])) s.pressure = [...this.pressure];
    return s;
  }
}

const clampCoord = (v: number) => Math.max(-MAX_COORD, Math.min(MAX_COORD, v));

/** Stroke widths in em: the pen a firm line, the marker a broad band. */
export const WIDTH_EM: Readonly<Record<Tool, number>> = { pen: 0.14, marker: 0.95 };

/** One stretch of a stroke drawn at one width. */
export interface PathRun {
  d: string;
  width: number;
}

const fmt = (v: number) => String(Math.round(v * 10) / 10);

/** The screen positions of a stroke's points, given where its anchor's corner lies and its em. */
export function strokePoints(s: Stroke, originX: number, originY: number, em: number): number[] {
  const x0 = originX + (s.x / UNIT) * em;
  const y0 = originY + (s.y / UNIT) * em;
  // Sized once: every slot is written below, on the drawing path.
  // oxlint-disable-next-line unicorn/no-new-array
  const out = new Array<number>(s.points.length);
  for (let i = 0; i < s.points.length; i += 2) {
    out[i] = x0 + (s.points[i] / UNIT) * em;
    out[i + 1] = y0 + (s.points[i + 1] / UNIT) * em;
  }
  return out;
}

/** Pressure in five steps, so a pen stroke is a handful of paths, not one per segment. */
const level = (w: number) => Math.round(w / 25);

/** SVG paths for a stroke: one run per pressure step (a single run without pressure). */
export function strokeRuns(s: Stroke, xy: readonly number[], em: number): PathRun[] {
  const base = WIDTH_EM[s.tool] * em;
  const n = xy.length / 2;
  const widthOf = (i: number) => (s.tool === 'pen' && s.pressure ? base * (0.5 + level(s.pressure[i]) * 0.25) : base);
  if (n === 1 || !s.pressure || s.tool !== 'pen') {
    let d = `M${fmt(xy[0])} ${fmt(xy[1])}`;
    if (n === 1) d += 'l0 0';
    for (let i = 1; i < n; i++) d += `L${fmt(xy[2 * i])} ${fmt(xy[2 * i + 1])}`;
    return [{ d, width: base }];
  }
  const runs: PathRun[] = [];
  let start = 0;
  for (let i = 1; i <= n; i++) {
    if (i < n && level(s.pressure[i]) === level(s.pressure[start])) continue;
    // Each run begins at the last point of the one before, so the line has no gaps.
    const from = Math.max(0, start - 1);
    let d = `M${fmt(xy[2 * from])} ${fmt(xy[2 * from + 1])}`;
    for (let k = from + 1; k < i; k++) d += `L${fmt(xy[2 * k])} ${fmt(xy[2 * k + 1])}`;
    if (i - from === 1) d += 'l0 0';
    runs.push({ d, width: widthOf(start) });
    start = i;
  }
  return runs;
}

/** Whether a point lies within `reach` of a drawn stroke's line (its half width added). */
export function hits(xy: readonly number[], halfWidth: number, px: number, py: number, reach: number): boolean {
  const r = reach + halfWidth;
  const r2 = r * r;
  if (xy.length === 2) return (xy[0] - px) ** 2 + (xy[1] - py) ** 2 <= r2;
  for (let i = 2; i < xy.length; i += 2) {
    const ax = xy[i - 2],
      ay = xy[i - 1],
      bx = xy[i],
      by = xy[i + 1];
    const vx = bx - ax,
      vy = by - ay;
    const len2 = vx * vx + vy * vy;
    const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * vx + (py - ay) * vy) / len2));
    const cx = ax + t * vx - px,
      cy = ay + t * vy - py;
    if (cx * cx + cy * cy <= r2) return true;
  }
  return false;
}

// --- the strokes of every question, their undo, and their saving

type Change = { kind: 'add'; stroke: Stroke } | { kind: 'erase'; stroke: Stroke; index: number } | { kind: 'clear'; strokes: Stroke[] };

export type InkState = 'saved' | 'saving' | 'unsaved';

/** Sends a question's whole list of strokes; rejects with the failure to show. */
export type SaveInk = (qid: Id, strokes: readonly Stroke[]) => Promise<void>;

/**
 * Every question's strokes while a review is open. A change shows at once and is saved behind
 * it: one request at a time, the newest list of each question, so a slow answer never reorders
 * saves and a failed one is tried again with the next change. Nothing drawn is dropped locally.
 */
export class InkBook {
  private readonly byId = new Map<string, Stroke[]>();
  /** Every question it has taken the strokes of. */
  private readonly known = new Set<string>();
  /** The question whose list is being sent. */
  private flying: string | null = null;
  private readonly history = new Map<string, Change[]>();
  private readonly pending = new Map<string, { qid: Id; strokes: Stroke[] }>();
  private readonly listeners = new Set<() => void>();
  private sending = false;
  private failed = false;
  /** The failure of the last save, for the teacher; cleared by the next one that succeeds. */
  error = '';

  /** Without a save (a review read from the desktop's folder), strokes last while it is open. */
  readonly kept: boolean;

  constructor(
    seed: Iterable<{ id: Id; ink?: unknown }>,
    private readonly save: SaveInk | null,
  ) {
    this.kept = save !== null;
    this.adopt(seed);
  }

  /**
   * Takes the strokes the review now carries (a question added or put back, strokes the service
   * moved with an edit of the passage), except where a list of its own waits to be saved.
   */
  adopt(questions: Iterable<{ id: Id; ink?: unknown }>): void {
    let changed = false;
    for (const q of questions) {
      const key = String(q.id);
      if (this.pending.has(key) || this.flying === key) continue;
      // Without a save, what was drawn here is the only copy.
      if (!this.save && this.known.has(key)) continue;
      this.known.add(key);
      const have = this.byId.get(key) ?? [];
      if (q.ink === have || (q.ink === undefined && have.length === 0)) continue;
      const ink = inkOf(q);
      if (JSON.stringify(have) === JSON.stringify(ink)) continue;
      if (ink.length) this.byId.set(key, ink);
      else this.byId.delete(key);
      changed = true;
    }
    if (changed) this.emit();
  }

  strokes(qid: Id): readonly Stroke[] {
    return this.byId.get(String(qid)) ?? [];
  }

  get state(): InkState {
    if (this.sending) return 'saving';
    return this.pending.size > 0 || this.failed ? 'unsaved' : 'saved';
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Adds a finished stroke; answers the refusal when the question is full. */
  add(qid: Id, stroke: Stroke): string | null {
    const list = this.strokes(qid);
    const refusal =
      capRefusal(list) ??
      (pointCount(list) + stroke.points.length / 2 > MAX_INK_POINTS ? (capRefusal([...list, stroke]) ?? POINTS_FULL) : null);
    if (refusal) return refusal;
    this.change(qid, [...list, stroke], { kind: 'add', stroke });
    return null;
  }

  erase(qid: Id, index: number): void {
    const list = this.strokes(qid);
    if (index < 0 || index >= list.length) return;
    this.change(
      qid,
      list.filter((_, i) => i !== index),
      { kind: 'erase', stroke: list[index], index },
    );
  }

  clear(qid: Id): void {
    const list = this.strokes(qid);
    if (list.length === 0) return;
    this.change(qid, [], { kind: 'clear', strokes: [...list] });
  }

  /** Takes back the question's last change; with none made here, its last stroke. False when nothing was left to take. */
  undo(qid: Id): boolean {
    const key = String(qid);
    const done = this.history.get(key);
    const last = done?.pop();
    const list = this.strokes(qid);
    if (!last) {
      if (list.length === 0) return false;
      this.set(qid, list.slice(0, -1));
      return true;
    }
    if (last.kind === 'add') {
      const at = list.lastIndexOf(last.stroke);
      this.set(
        qid,
        list.filter((_, i) => i !== at),
      );
    } else if (last.kind === 'erase') {
      const next = [...list];
      next.splice(Math.min(last.index, next.length), 0, last.stroke);
      this.set(qid, next);
    } else {
      this.set(qid, [...last.strokes, ...list]);
    }
    return true;
  }

  /** Sends what waits, e.g. when the lecture ends; resolves once the queue is empty or a save failed. */
  flush(): Promise<void> {
    return this.pump();
  }

  private change(qid: Id, next: Stroke[], c: Change) {
    const key = String(qid);
    const h = this.history.get(key) ?? [];
    h.push(c);
    // The last hundred changes can be taken back; a whole lesson's pen work seldom needs more.
    if (h.length > 100) h.shift();
    this.history.set(key, h);
    this.set(qid, next);
  }

  private set(qid: Id, next: Stroke[]) {
    const key = String(qid);
    this.known.add(key);
    if (next.length) this.byId.set(key, next);
    else this.byId.delete(key);
    if (this.save) this.pending.set(key, { qid, strokes: next });
    this.emit();
    void this.pump();
  }

  private emit() {
    // A copy: a listener may unsubscribe while the others are called.
    // oxlint-disable-next-line unicorn/no-useless-spread
    for (const fn of [...this.listeners]) fn();
  }

  private running: Promise<void> | null = null;

  private pump(): Promise<void> {
    if (this.running) return this.running;
    this.running = (async () => {
      this.sending = true;
      this.emit();
      while (this.pending.size > 0) {
        const [key, job] = this.pending.entries().next().value as [string, { qid: Id; strokes: Stroke[] }];
        this.pending.delete(key);
        this.flying = key;
        try {
          await this.save!(job.qid, job.strokes);
          this.failed = false;
          this.error = '';
        } catch (err) {
          // Kept for the next change to carry, unless a newer list took its place meanwhile.
          if (!this.pending.has(key)) this.pending.set(key, job);
          this.failed = true;
          this.error = err instanceof Error && err.message ? err.message : '笔迹保存失败';
          break;
        } finally {
          this.flying = null;
        }
      }
      this.sending = false;
      this.running = null;
      this.emit();
    })();
    return this.running;
  }
}
