// The intro's timeline and geometry, kept apart from drawing so they can be checked alone.

export type IntroPhase = 'dark' | 'brand' | 'slogan' | 'orbit' | 'border' | 'travel' | 'nav';

/** The brand motto: eight characters, spelled out and then circled around the logo. */
export const MOTTO = ['精', '讲', '细', '析', '以', '思', '启', '智'] as const;

/** When each phase begins, in milliseconds after the intro is first shown. */
export const TIMELINE: readonly (readonly [number, IntroPhase])[] = [
  [60, 'brand'],
  [620, 'slogan'],
  [1500, 'orbit'],
  [2760, 'border'],
  [3720, 'travel'],
  [4180, 'nav'],
];

export const DONE_AT = 5100;

export const LOGO_SIZE = 132;
/** The stage point, as shares of the window. */
export const STAGE = { x: 0.5, y: 0.44 };

export interface Place {
  /** Centre, in window coordinates. */
  x: number;
  y: number;
  size: number;
}

/** Where the navigation bar's 34 px logo sits when the bar cannot be measured: 20 px padding
 *  inside content at most 1280 px wide and centred, half of the 64 px bar. */
export function navLogoPlace(width: number): Place {
  return { x: Math.max(0, (width - 1280) / 2) + 20 + 17, y: 32, size: 34 };
}

export interface TravelTarget {
  x: number;
  y: number;
  scale: number;
}

/** The flight of the framed logo from the stage point onto the bar's logo. */
export function travelTarget(width: number, height: number, to: Place = navLogoPlace(width), logoSize = LOGO_SIZE): TravelTarget {
  return { x: to.x - width * STAGE.x, y: to.y - height * STAGE.y, scale: to.size / logoSize };
}

/** Offset of motto character i (of eight) on a circle: the first at the top, then clockwise. */
export function ringPoint(i: number, radius: number): { x: number; y: number } {
  const angle = ((i / MOTTO.length) * 360 - 90) * (Math.PI / 180);
  // Rounded so the drawn places do not drift by float noise (cos 90° is not exactly 0).
  const round = (v: number) => Math.round(v * 1000) / 1000;
  return { x: round(radius * Math.cos(angle)), y: round(radius * Math.sin(angle)) };
}

/** The theme of a phase: only the first is dark. */
export function introTheme(phase: IntroPhase): 'dark' | 'brand' {
  return phase === 'dark' ? 'dark' : 'brand';
}

const SEEN_KEY = 'lumora.intro.seen';

/** Whether this run has seen the intro; a store that cannot be read counts as not seen. */
export function readIntroSeen(): boolean {
  try {
    return window.sessionStorage.getItem(SEEN_KEY) === '1';
  } catch {
    return false;
  }
}

/** Notes the intro as seen for the run; a store that refuses is skipped. */
export function writeIntroSeen(): void {
  try {
    window.sessionStorage.setItem(SEEN_KEY, '1');
  } catch {
    /* the in-memory flag carries the run */
  }
}
