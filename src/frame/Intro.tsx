// The brand animation on the first page of a run. It only draws and keeps time; the root owns
// the seen flag and removes it after `done`.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { LogoMark, PRODUCT_NAME } from './LogoMark';
import {
  DONE_AT,
  introTheme,
  LOGO_SIZE,
  MOTTO,
  ringPoint,
  TIMELINE,
  travelTarget,
  type IntroPhase,
  type Place,
  type TravelTarget,
} from './intro';
import './intro.css';

const ORBIT_RADIUS = 132;
const FOLD_RADIUS = 86;

function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

/** The real bar's logo, drawn but veiled under the intro, so the flight lands exactly on it
 *  whatever the window width, narrow bar or desktop title bar. */
function measuredNavLogo(): Place | undefined {
  const r = document.querySelector('.nav-brand .logo-mark')?.getBoundingClientRect();
  return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2, size: r.width } : undefined;
}

export function Intro({ done }: { done: () => void }) {
  const [phase, setPhase] = useState<IntroPhase>('dark');
  const [target, setTarget] = useState<TravelTarget>(() => travelTarget(window.innerWidth, window.innerHeight));
  const finished = useRef(false);
  const doneRef = useRef(done);
  doneRef.current = done;

  const finish = () => {
    if (finished.current) return;
    finished.current = true;
    doneRef.current();
  };

  // Before the first paint, so reduced motion never shows even one frame of the dark screen.
  useLayoutEffect(() => {
    if (prefersReducedMotion()) {
      finish();
      return;
    }
    const timers = TIMELINE.map(([at, next]) =>
      window.setTimeout(() => {
        // Measured as the flight starts: by then the bar has finished sliding into place.
        if (next === 'travel') {
          const logo = document.querySelector<HTMLElement>('.intro-logo')?.offsetWidth || LOGO_SIZE;
          setTarget(travelTarget(window.innerWidth, window.innerHeight, measuredNavLogo(), logo));
        }
        setPhase(next);
      }, at),
    );
    timers.push(window.setTimeout(finish, DONE_AT));
    // Removal cancels everything, so a skip never meets a second `done` from the timeline.
    return () => timers.forEach((t) => window.clearTimeout(t));
  }, []);

  const reached = (p: IntroPhase) => TIMELINE.findIndex(([, q]) => q === p) <= TIMELINE.findIndex(([, q]) => q === phase);
  const ring = phase === 'orbit' || phase === 'border';

  return (
    <div
      class={`intro intro-${introTheme(phase)} intro-phase-${phase}`}
      data-phase={phase}
      style={{ '--tx': `${target.x}px`, '--ty': `${target.y}px`, '--ts': String(target.scale) }}
    >
      <div class="intro-stage">
        <div class={reached('travel') ? 'intro-tx is-travel' : 'intro-tx'}>
          <div class="intro-ty">
            <div class="intro-ts">
              <div class={phase === 'dark' ? 'intro-logo' : 'intro-logo is-shown'}>
                <LogoMark size={132} class="intro-mark" />
                <svg class={reached('border') ? 'intro-frame is-drawn' : 'intro-frame'} viewBox="0 0 160 160" aria-hidden="true">
                  <rect x="8" y="8" width="144" height="144" rx="30" ry="30" pathLength={1} />
                </svg>
              </div>
            </div>
          </div>
        </div>

        {phase === 'slogan' && (
          <div class="intro-slogan" aria-hidden="true">
            {MOTTO.map((c, i) => (
              <span key={i} style={{ animationDelay: `${i * 70}ms` }}>
                {c}
              </span>
            ))}
          </div>
        )}

        {ring && (
          <div class="intro-ring" aria-hidden="true">
            {MOTTO.map((c, i) => {
              const o = ringPoint(i, ORBIT_RADIUS);
              const f = ringPoint(i, FOLD_RADIUS);
              return (
                <span
                  key={i}
                  class={phase === 'border' ? 'intro-ring-char is-folding' : 'intro-ring-char'}
                  style={{
                    '--ox': `${o.x}px`,
                    '--oy': `${o.y}px`,
                    '--fx': `${f.x}px`,
                    '--fy': `${f.y}px`,
                    animationDelay: phase === 'border' ? `${i * 30}ms` : `${i * 20}ms`,
                  }}
                >
                  <span class="intro-ring-glyph">{c}</span>
                </span>
              );
            })}
          </div>
        )}
      </div>

      {phase === 'nav' && (
        <div class="intro-nav" aria-hidden="true">
          <div class="intro-nav-bar">
            <LogoMark size={34} alt="" class="intro-nav-logo" />
            <div class="intro-nav-word">
              <span class="intro-nav-name">{PRODUCT_NAME}</span>
              <span class="intro-nav-en">Lumora English Review Workspace</span>
            </div>
            <div class="intro-nav-links">
              <span>我的讲评</span>
              <span>用户中心</span>
            </div>
          </div>
        </div>
      )}

      <button type="button" class="intro-skip" onClick={finish}>
        跳过
      </button>
    </div>
  );
}
