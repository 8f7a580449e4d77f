// Contrast of text against its background as WCAG 2 defines it, for colours written as #rgb,
// #rrggbb or rgb()/rgba() (what computed styles answer). 4.5 is the least for body text.

export type Rgb = [number, number, number];

/** The colour's red, green and blue in 0–255 and its alpha in 0–1, or null for an unknown form. */
export function parseColour(value: string): { rgb: Rgb; alpha: number } | null {
  const v = value.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3,8})$/.exec(v);
  if (hex) {
    let h = hex[1];
    if (h.length === 3 || h.length === 4) h = [...h].map((c) => c + c).join('');
    if (h.length !== 6 && h.length !== 8) return null;
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16);
    return { rgb: [n(0), n(2), n(4)], alpha: h.length === 8 ? n(6) / 255 : 1 };
  }
  const fn = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(v);
  if (!fn) return null;
  const a = fn[4] === undefined ? 1 : fn[4].endsWith('%') ? parseFloat(fn[4]) / 100 : parseFloat(fn[4]);
  return { rgb: [Number(fn[1]), Number(fn[2]), Number(fn[3])], alpha: a };
}

/** A translucent colour laid over an opaque one. */
export function over(top: { rgb: Rgb; alpha: number }, under: Rgb): Rgb {
  return top.rgb.map((c, i) => c * top.alpha + under[i] * (1 - top.alpha)) as Rgb;
}

export function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** The ratio from 1 to 21 between two opaque colours, whichever is lighter. */
export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The contrast of text in colour `fg` over an opaque background `bg`, both as CSS writes them. */
export function textContrast(fg: string, bg: string): number {
  const f = parseColour(fg);
  const b = parseColour(bg);
  if (!f || !b) throw new Error(`not a colour: ${f ? bg : fg}`);
  return contrast(over(f, b.rgb), b.rgb);
}
