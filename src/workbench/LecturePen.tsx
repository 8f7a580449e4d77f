// The pen, the marker, the eraser, type size and the spotlight of lecture mode: the bar's tools
// and the pointer input that draws. Strokes go to the review's InkBook; drawing them is inkDom's.
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import {
  COLOR_NAMES,
  LONG_STROKE_TEXT,
  MAX_INK_POINTS,
  PEN_COLORS,
  StrokeBuilder,
  capRefusal,
  pointCount,
  type InkBook,
  type InkColor,
} from './ink';
import { anchorAt, drawInk, LiveStroke, regionAt, strokeAt } from './inkDom';
import type { Id } from './model';

export type PenTool = 'none' | 'pen' | 'marker' | 'eraser';

/** Said when the pen touches a screen that keeps no strokes (a practice item's). */
export const NO_INK_TEXT = '笔迹只画在原题上，这一页不能画';

/** The type sizes "+" and "-" step through, as a share of the screen's own. */
export const ZOOM_STEPS = [0.8, 0.9, 1, 1.15, 1.3, 1.5, 1.75, 2] as const;
const ZOOM_KEY = 'velmora.lectureZoom';

/** The type size kept for this session of the window; 1 when none was chosen or it cannot be read. */
export function readZoom(): number {
  try {
    const v = Number(sessionStorage.getItem(ZOOM_KEY));
    return (ZOOM_STEPS as readonly number[]).includes(v) ? v : 1;
  } catch {
    return 1;
  }
}

/** The next type size `by` steps on, kept for the session. */
export function stepZoom(zoom: number, by: number): number {
  const at = Math.max(0, (ZOOM_STEPS as readonly number[]).indexOf(zoom));
  const next = ZOOM_STEPS[Math.max(0, Math.min(ZOOM_STEPS.length - 1, at + by))];
  try {
    sessionStorage.setItem(ZOOM_KEY, String(next));
  } catch {
    // A store that refuses keeps the size for this lecture only.
  }
  return next;
}

/** The tool a key picks up (pressing it again puts the tool down), or null for other keys. */
export function penKey(key: string): Exclude<PenTool, 'none'> | null {
  switch (key) {
    case 'p':
    case 'P':
      return 'pen';
    case 'h':
    case 'H':
      return 'marker';
    case 'e':
    case 'E':
      return 'eraser';
  }
  return null;
}

export interface PenLive {
  tool: PenTool;
  color: InkColor;
  qid: Id | null;
}

/**
 * Draws with whatever points at the layer: a mouse, a finger or a pen, each pointer its own
 * stroke. `say` shows a refusal in the bar.
 */
export function usePenInput(
  root: RefObject<HTMLElement>,
  layer: RefObject<HTMLElement>,
  book: InkBook,
  live: RefObject<PenLive>,
  say: (text: string) => void,
) {
  useEffect(() => {
    const el = layer.current;
    const top = root.current;
    if (!el || !top) return;
    // Each pointer draws its own stroke: two hands on a whiteboard, or a finger while the mouse is down.
    const drawing = new Map<number, { qid: Id; builder: StrokeBuilder; line: LiveStroke }>();
    let erasing: number | null = null;
    // A mouse reports 0.5 while pressed; only a pen or a finger that measures it says anything.
    const pressureOf = (e: PointerEvent) => (e.pointerType !== 'mouse' && e.pressure > 0 && e.pressure !== 0.5 ? e.pressure : null);

    const redraw = () => {
      const qid = live.current?.qid;
      drawInk(top, qid === null || qid === undefined ? [] : book.strokes(qid));
    };
    const end = (id: number) => {
      const d = drawing.get(id);
      if (!d) return;
      drawing.delete(id);
      d.line.remove();
      const refusal = book.add(d.qid, d.builder.finish());
      redraw();
      say(refusal ?? (d.builder.full ? LONG_STROKE_TEXT : ''));
    };
    const erase = (e: PointerEvent) => {
      const qid = live.current?.qid;
      if (qid === null || qid === undefined) return;
      const em = parseFloat(getComputedStyle(top).fontSize) || 16;
      const at = strokeAt(top, e.clientX, e.clientY, em * 0.35);
      if (at < 0) return;
      book.erase(qid, at);
      redraw();
    };
    const down = (e: PointerEvent) => {
      const l = live.current;
      if (!l || l.tool === 'none') return;
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      e.preventDefault();
      if (l.qid === null) {
        say(NO_INK_TEXT);
        return;
      }
      if (l.tool === 'eraser') {
        if (erasing !== null) return;
        erasing = e.pointerId;
        capture(e.pointerId);
        erase(e);
        return;
      }
      if (drawing.has(e.pointerId)) return;
      const have = book.strokes(l.qid);
      const refusal = capRefusal(have);
      if (refusal) {
        say(refusal);
        return;
      }
      const region = regionAt(top, e.clientX, e.clientY);
      if (!region) return;
      const anchor = anchorAt(region, e.clientX, e.clientY, el);
      const marker = l.tool === 'marker';
      const builder = new StrokeBuilder(
        marker ? 'marker' : 'pen',
        marker ? 'yellow' : l.color,
        anchor,
        e.clientX,
        e.clientY,
        pressureOf(e),
        MAX_INK_POINTS - pointCount(have),
      );
      const line = new LiveStroke(region, builder.tool, builder.color, anchor.em);
      line.add(e.clientX, e.clientY);
      drawing.set(e.pointerId, { qid: l.qid, builder, line });
      capture(e.pointerId);
    };
    const capture = (id: number) => {
      try {
        el.setPointerCapture(id);
      } catch {
        // A pointer already gone: its up or cancel comes anyway.
      }
    };
    const move = (e: PointerEvent) => {
      if (erasing === e.pointerId) {
        erase(e);
        return;
      }
      const d = drawing.get(e.pointerId);
      if (!d) return;
      const all = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
      for (const c of all.length ? all : [e]) {
        if (!d.builder.add(c.clientX, c.clientY, pressureOf(c))) {
          end(e.pointerId);
          return;
        }
        d.line.add(c.clientX, c.clientY);
      }
    };
    const up = (e: PointerEvent) => {
      if (erasing === e.pointerId) erasing = null;
      end(e.pointerId);
    };
    el.addEventListener('pointerdown', down);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
    el.addEventListener('lostpointercapture', up);
    return () => {
      // A copy: ending a stroke takes it out of the map.
      // oxlint-disable-next-line unicorn/no-useless-spread
      for (const id of [...drawing.keys()]) end(id);
      el.removeEventListener('pointerdown', down);
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      el.removeEventListener('lostpointercapture', up);
    };
  }, [book]);
}

interface BarProps {
  tool: PenTool;
  color: InkColor;
  zoom: number;
  spot: boolean;
  onTool: (t: PenTool) => void;
  onColor: (c: InkColor) => void;
  onClear: () => void;
  onZoom: (by: number) => void;
  onSpot: () => void;
}

// The bar's buttons take no focus: a focused button would take the clicker's next Space as a click.
const keep = (e: MouseEvent) => e.preventDefault();

function ToolButton({ on, label, keyName, onClick }: { on?: boolean; label: string; keyName: string; onClick: () => void }) {
  return (
    <button
      type="button"
      class={on ? 'lec-tool is-on' : 'lec-tool'}
      aria-pressed={on === undefined ? undefined : on}
      title={keyName}
      onMouseDown={keep}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

export function PenBar({ tool, color, zoom, spot, onTool, onColor, onClear, onZoom, onSpot }: BarProps) {
  const pick = (t: PenTool) => () => onTool(tool === t ? 'none' : t);
  return (
    <span class="lec-tools" role="toolbar" aria-label="画笔">
      <ToolButton on={tool === 'pen'} label="笔" keyName="P" onClick={pick('pen')} />
      {tool === 'pen' &&
        PEN_COLORS.map((c) => (
          <button
            key={c}
            type="button"
            class={`lec-swatch ink-fill-${c}${c === color ? ' is-on' : ''}`}
            aria-pressed={c === color}
            aria-label={`${COLOR_NAMES[c]}色`}
            onMouseDown={keep}
            onClick={() => onColor(c)}
          />
        ))}
      <ToolButton on={tool === 'marker'} label="荧光笔" keyName="H" onClick={pick('marker')} />
      <ToolButton on={tool === 'eraser'} label="橡皮" keyName="E" onClick={pick('eraser')} />
      <ToolButton label="清除" keyName="C" onClick={onClear} />
      <ToolButton on={spot} label="聚光" keyName="S" onClick={onSpot} />
      <ToolButton label="A-" keyName="-" onClick={() => onZoom(-1)} />
      <span class="lec-zoom" aria-label="字号">
        {Math.round(zoom * 100)}%
      </span>
      <ToolButton label="A+" keyName="+" onClick={() => onZoom(1)} />
    </span>
  );
}
