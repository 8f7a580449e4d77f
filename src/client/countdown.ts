import { useEffect, useRef, useState } from 'preact/hooks';

export interface Countdown {
  start(seconds: number): void;
  stop(): void;
}

/** Counts whole seconds down to 0 on a 1000 ms timer, reporting each value; stops itself at 0. */
export function createCountdown(report: (seconds: number) => void): Countdown {
  let left = 0;
  let timer: ReturnType<typeof setInterval> | undefined;
  const stop = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
  return {
    start(seconds) {
      stop();
      left = seconds;
      report(left);
      timer = setInterval(() => {
        left = left <= 1 ? 0 : left - 1;
        if (left === 0) stop();
        report(left);
      }, 1000);
    },
    stop,
  };
}

/** A countdown that belongs to the component: leaving the screen drops it. */
export function useCountdown(): [number, (seconds: number) => void] {
  const [seconds, setSeconds] = useState(0);
  const ref = useRef<Countdown | null>(null);
  if (!ref.current) ref.current = createCountdown(setSeconds);
  useEffect(() => () => ref.current?.stop(), []);
  return [seconds, (s) => ref.current!.start(s)];
}
