import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Intro } from './Intro';
import { readIntroSeen, ringPoint, travelTarget, writeIntroSeen } from './intro';

function reducedMotion(on: boolean) {
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: on && q.includes('reduce'), media: q }));
}

const phase = () => document.querySelector('.intro')?.getAttribute('data-phase');

describe('intro timeline', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    reducedMotion(false);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('walks its phases at their times and reports done once, at 5.1 s', () => {
    const done = vi.fn();
    render(<Intro done={done} />);
    const seen: [number, string | null | undefined][] = [];
    for (const t of [0, 60, 620, 1500, 2760, 3720, 4180]) {
      act(() => void vi.advanceTimersByTime(t - (seen.at(-1)?.[0] ?? 0)));
      seen.push([t, phase()]);
    }
    expect(seen.map((s) => s[1])).toEqual(['dark', 'brand', 'slogan', 'orbit', 'border', 'travel', 'nav']);
    act(() => void vi.advanceTimersByTime(919));
    expect(done).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('draws the slogan only in its phase and the ring only while it orbits and folds', () => {
    render(<Intro done={() => {}} />);
    const at = (ms: number) => {
      act(() => void vi.advanceTimersByTime(ms));
      return [!!document.querySelector('.intro-slogan'), document.querySelectorAll('.intro-ring-char').length];
    };
    expect(at(620)).toEqual([true, 0]);
    expect(at(880)).toEqual([false, 8]);
    expect(at(1260)).toEqual([false, 8]);
    expect(at(960)).toEqual([false, 0]);
  });

  for (const ms of [0, 700, 4500]) {
    it(`a skip after ${ms} ms ends it at once and no later timer reports again`, () => {
      const done = vi.fn();
      const { unmount } = render(<Intro done={done} />);
      act(() => void vi.advanceTimersByTime(ms));
      fireEvent.click(document.querySelector('.intro-skip')!);
      expect(done).toHaveBeenCalledTimes(1);
      act(() => void vi.advanceTimersByTime(10_000));
      expect(done).toHaveBeenCalledTimes(1);
      unmount();
      expect(vi.getTimerCount()).toBe(0);
    });
  }

  it('with reduced motion reports done at once and starts no timer', () => {
    reducedMotion(true);
    const done = vi.fn();
    render(<Intro done={done} />);
    expect(done).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('intro geometry', () => {
  it("flies onto the bar's logo, which sits in content at most 1280 px wide", () => {
    expect(travelTarget(1280, 800)).toEqual({ x: -603, y: -320, scale: 34 / 132 });
    expect(travelTarget(1440, 900)).toEqual({ x: -603, y: -364, scale: 34 / 132 });
    // A measured logo wins: below a 38 px title bar, or the smaller stage logo of a narrow window.
    expect(travelTarget(1440, 900, { x: 117, y: 70, size: 34 })).toEqual({ x: -603, y: -326, scale: 34 / 132 });
    expect(travelTarget(420, 800, { x: 31, y: 29, size: 34 }, 104)).toEqual({ x: -179, y: -323, scale: 34 / 104 });
  });

  it('sets the motto clockwise from the top', () => {
    const at = (i: number) => Object.values(ringPoint(i, 132)).map((v) => Math.round(v) + 0);
    expect([0, 2, 4, 6].map(at)).toEqual([
      [0, -132],
      [132, 0],
      [0, 132],
      [-132, 0],
    ]);
    const p = ringPoint(1, 86);
    expect(Math.hypot(p.x, p.y)).toBeCloseTo(86, 2);
    expect(p.x).toBeGreaterThan(0);
    expect(p.y).toBeLessThan(0);
  });
});

describe('intro flag', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    sessionStorage.clear();
  });

  it('is "1" in the per-run store once written', () => {
    expect(readIntroSeen()).toBe(false);
    writeIntroSeen();
    expect(sessionStorage.getItem('lumora.intro.seen')).toBe('1');
    expect(readIntroSeen()).toBe(true);
  });

  it('counts as not seen when the store cannot be read, and a refused write is skipped', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readIntroSeen()).toBe(false);
    expect(() => writeIntroSeen()).not.toThrow();
  });
});
