// The pen's side of the page: which character lies under a point, where a stored stroke's anchor
// is now, and drawing a question's strokes into the surfaces of the passage and the question.
//
// A region (`data-ink-region`) is a scrolling pane holding one surface (`data-ink-surface`), an
// SVG at its content's corner that scrolls with the text. Text blocks inside it carry `data-ink`
// names; a stroke is anchored to a character of one of them, or to the region's own corner.
import { hits, strokePoints, strokeRuns, WIDTH_EM, type Anchor, type Stroke } from './ink';

/** A drawn stroke as the eraser sees it: its index in the question's list and its points in the region. */
interface Drawn {
  index: number;
  xy: number[];
  half: number;
}

const drawnOf = new WeakMap<Element, Drawn[]>();
const shownOf = new WeakMap<Element, string>();

const SVG = 'http://www.w3.org/2000/svg';

function emOf(el: Element): number {
  return parseFloat(getComputedStyle(el).fontSize) || 16;
}

/** A point of the screen in the region's content coordinates (what its surface draws in). */
export function toRegion(region: HTMLElement, x: number, y: number): { x: number; y: number } {
  const r = region.getBoundingClientRect();
  return { x: x - r.left - region.clientLeft + region.scrollLeft, y: y - r.top - region.clientTop + region.scrollTop };
}

/** The region a point belongs to: the one it lies in, else the nearest. */
export function regionAt(root: ParentNode, x: number, y: number): HTMLElement | null {
  let best: HTMLElement | null = null;
  let bestD = Infinity;
  for (const el of root.querySelectorAll<HTMLElement>('[data-ink-region]')) {
    const r = el.getBoundingClientRect();
    const dx = Math.max(r.left - x, 0, x - r.right);
    const dy = Math.max(r.top - y, 0, y - r.bottom);
    const d = dx * dx + dy * dy;
    if (d < bestD) {
      bestD = d;
      best = el;
    }
  }
  return best;
}

type Caret = { node: Node; offset: number };

function caretAt(x: number, y: number): Caret | null {
  const d = document as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  if (typeof d.caretPositionFromPoint === 'function') {
    const p = d.caretPositionFromPoint(x, y);
    return p ? { node: p.offsetNode, offset: p.offset } : null;
  }
  if (typeof d.caretRangeFromPoint === 'function') {
    const r = d.caretRangeFromPoint(x, y);
    return r ? { node: r.startContainer, offset: r.startOffset } : null;
  }
  return null;
}

/** The text nodes of a block with the offset each starts at. */
function textsOf(box: Element): { nodes: Text[]; starts: number[]; length: number } {
  const nodes: Text[] = [];
  const starts: number[] = [];
  let length = 0;
  const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    nodes.push(n as Text);
    starts.push(length);
    length += (n as Text).length;
  }
  return { nodes, starts, length };
}

/** The box of the character at `at` in a block, or null when the block has no such character drawn. */
function charBox(box: Element, at: number, texts = textsOf(box)): DOMRect | null {
  if (texts.length === 0) return null;
  const i = Math.max(0, Math.min(texts.length - 1, at));
  // The last text node starting at or before the offset (binary search: a passage has many).
  let lo = 0,
    hi = texts.nodes.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (texts.starts[mid] <= i) lo = mid;
    else hi = mid - 1;
  }
  const node = texts.nodes[lo];
  const off = i - texts.starts[lo];
  if (off >= node.length) return null;
  const range = document.createRange();
  range.setStart(node, off);
  range.setEnd(node, off + 1);
  const rects = range.getClientRects();
  for (const r of rects) if (r.height > 0) return r;
  return rects[0] ?? null;
}

/**
 * The anchor of a stroke beginning at screen point (x, y) in `region`: the character under it
 * when that is text of a named block near the point, else the region's corner. `hide` is the
 * layer that catches the pointer, taken out of the way while the text under it is looked up.
 */
export function anchorAt(region: HTMLElement, x: number, y: number, hide: HTMLElement | null): Anchor {
  const was = hide?.style.visibility ?? '';
  if (hide) hide.style.visibility = 'hidden';
  let caret: Caret | null = null;
  try {
    caret = caretAt(x, y);
  } finally {
    if (hide) hide.style.visibility = was;
  }
  const el = caret && (caret.node.nodeType === Node.TEXT_NODE ? caret.node.parentElement : (caret.node as Element));
  const box = el?.closest<HTMLElement>('[data-ink]');
  if (caret && box && region.contains(box) && caret.node.nodeType === Node.TEXT_NODE) {
    const texts = textsOf(box);
    const k = texts.nodes.indexOf(caret.node as Text);
    if (k >= 0) {
      const em = emOf(box);
      // The caret sits between two characters; the one on the point's side is under it.
      for (const at of [texts.starts[k] + caret.offset, texts.starts[k] + caret.offset - 1]) {
        if (at < 0 || at >= texts.length) continue;
        const r = charBox(box, at, texts);
        if (r && y >= r.top - em && y <= r.bottom + em && x >= r.left - 2 * em && x <= r.right + 2 * em) {
          return { box: box.dataset.ink!, at, left: r.left, top: r.top, em };
        }
      }
    }
  }
  const r = region.getBoundingClientRect();
  return {
    box: region.dataset.inkRegion!,
    at: -1,
    left: r.left + region.clientLeft - region.scrollLeft,
    top: r.top + region.clientTop - region.scrollTop,
    em: emOf(region),
  };
}

/** Where a stroke's anchor lies now, in its region's content coordinates; null when its text is not shown. */
function originOf(
  root: ParentNode,
  s: Stroke,
  cache: Map<string, { box: Element; texts: ReturnType<typeof textsOf>; em: number; region: HTMLElement } | null>,
) {
  let entry = cache.get(s.box);
  if (entry === undefined) {
    const el = root.querySelector(`[data-ink="${s.box}"]`) ?? root.querySelector(`[data-ink-region="${s.box}"]`);
    const region = el?.closest<HTMLElement>('[data-ink-region]') ?? null;
    entry = el && region ? { box: el, texts: textsOf(el), em: emOf(el), region } : null;
    cache.set(s.box, entry);
  }
  if (!entry) return null;
  const { box, region, em } = entry;
  let left: number, top: number;
  if (s.at < 0) {
    if (box !== region) {
      const r = box.getBoundingClientRect();
      ({ x: left, y: top } = toRegion(region, r.left, r.top));
    } else {
      left = 0;
      top = 0;
    }
  } else {
    const r = charBox(box, s.at, entry.texts);
    if (!r) return null;
    ({ x: left, y: top } = toRegion(region, r.left, r.top));
  }
  return { region, left, top, em };
}

function surfaceOf(region: HTMLElement): SVGSVGElement | null {
  return region.querySelector<SVGSVGElement>(':scope > [data-ink-surface]');
}

function pathsOf(s: Stroke, xy: number[], em: number): string {
  return strokeRuns(s, xy, em)
    .map((run) => `<path class="ink-${s.tool} ink-${s.color}" stroke-width="${Math.round(run.width * 10) / 10}" d="${run.d}"/>`)
    .join('');
}

/** Draws a question's strokes into every surface under `root`, replacing what they showed. */
export function drawInk(root: ParentNode, strokes: readonly Stroke[]): void {
  const regions = [...root.querySelectorAll<HTMLElement>('[data-ink-region]')];
  const html = new Map<HTMLElement, string[]>(regions.map((r) => [r, []]));
  const drawn = new Map<HTMLElement, Drawn[]>(regions.map((r) => [r, []]));
  const cache = new Map();
  strokes.forEach((s, index) => {
    const o = originOf(root, s, cache);
    if (!o || !html.has(o.region)) return;
    const xy = strokePoints(s, o.left, o.top, o.em);
    html.get(o.region)!.push(pathsOf(s, xy, o.em));
    drawn.get(o.region)!.push({ index, xy, half: (WIDTH_EM[s.tool] * o.em) / 2 });
  });
  for (const region of regions) {
    const svg = surfaceOf(region);
    if (!svg) continue;
    drawnOf.set(svg, drawn.get(region)!);
    // Most redraws (a step, a reveal below) leave every stroke where it was: the surface is then
    // not touched, so nothing of it is laid out or painted again.
    const markup = html.get(region)!.join('');
    if (shownOf.get(svg) === markup) continue;
    shownOf.set(svg, markup);
    // The stroke being drawn stays; it is not in the list yet.
    const live = svg.querySelector('.ink-live');
    svg.innerHTML = markup;
    if (live) svg.appendChild(live);
  }
}

/** The index of the topmost stroke within `reach` pixels of a screen point, or -1. */
export function strokeAt(root: ParentNode, x: number, y: number, reach: number): number {
  const region = regionAt(root, x, y);
  const svg = region && surfaceOf(region);
  const list = svg ? drawnOf.get(svg) : undefined;
  if (!region || !list) return -1;
  const p = toRegion(region, x, y);
  for (let i = list.length - 1; i >= 0; i--) {
    if (hits(list[i].xy, list[i].half, p.x, p.y, reach)) return list[i].index;
  }
  return -1;
}

/** The stroke being drawn, shown as it grows, in the region it began in. */
export class LiveStroke {
  private readonly path: SVGPathElement | null;
  private d = '';

  constructor(
    private readonly region: HTMLElement,
    tool: string,
    color: string,
    em: number,
  ) {
    const svg = surfaceOf(region);
    this.path = svg ? (document.createElementNS(SVG, 'path') as SVGPathElement) : null;
    if (svg && this.path) {
      this.path.setAttribute('class', `ink-live ink-${tool} ink-${color}`);
      this.path.setAttribute('stroke-width', String(Math.round(WIDTH_EM[tool as 'pen'] * em * 10) / 10));
      svg.appendChild(this.path);
    }
  }

  add(x: number, y: number): void {
    if (!this.path) return;
    const p = toRegion(this.region, x, y);
    const pt = `${Math.round(p.x * 10) / 10} ${Math.round(p.y * 10) / 10}`;
    this.d = this.d ? `${this.d}L${pt}` : `M${pt}l0 0`;
    this.path.setAttribute('d', this.d);
  }

  remove(): void {
    this.path?.remove();
  }
}
