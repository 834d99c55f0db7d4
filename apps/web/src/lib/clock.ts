// The pages' one clock: every relative time on screen ("1 s ago", "done in 12 s") and the bar's UTC
// clock read the same moment, renewed by one timer each second while anything shows one.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";

export const TICK_MS = 1000;

type Listener = (now: number) => void;

const listeners = new Set<Listener>();
let timer: ReturnType<typeof setInterval> | null = null;
let current = 0;

function join(listener: Listener): void {
  listeners.add(listener);
  if (timer === null) {
    current = Date.now();
    timer = setInterval(tick, TICK_MS);
  }
}

function leave(listener: Listener): void {
  listeners.delete(listener);
  if (listeners.size === 0 && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

function tick(): void {
  current = Date.now();
  for (const listener of [...listeners]) listener(current);
}

/** The clock's moment while it runs (so that a part shown later agrees with the others), else now. */
export function clockNow(): number {
  return timer === null ? Date.now() : current;
}

/**
 * The current time in milliseconds, renewed with the shared clock. The component renders again only
 * when the time reaches the next `stepMs` (a part that shows minutes passes 60 000); while `active`
 * is false the time stands still.
 */
export function useNow(stepMs = TICK_MS, active = true): number {
  const [now, setNow] = useState(clockNow);
  useEffect(() => {
    if (!active) return;
    const listener: Listener = (t) => setNow((shown) => (Math.floor(t / stepMs) === Math.floor(shown / stepMs) ? shown : t));
    join(listener);
    // A part that was frozen, or shown between two ticks, joins the clock's moment at once.
    listener(current);
    return () => leave(listener);
  }, [stepMs, active]);
  return now;
}

/**
 * What `read` makes of the clock's moment. The clock asks `read` at every tick, and the component
 * renders again only when its answer differs from the one shown (`same`, by default Object.is):
 * a part that prints "5 min ago" renders once a minute, one that prints "12 s ago" once a second,
 * one that only knows whether a job is still under way when the job ends.
 */
export function useClockValue<T>(read: (now: number) => T, same: (a: T, b: T) => boolean = Object.is): T {
  const [, renderAgain] = useReducer((n: number) => n + 1, 0);
  const value = read(clockNow());
  const latest = useRef({ read, same, value });
  useLayoutEffect(() => {
    latest.current = { read, same, value };
  });
  useEffect(() => {
    const listener: Listener = (t) => {
      const { read: r, same: s, value: shown } = latest.current;
      if (!s(r(t), shown)) renderAgain();
    };
    join(listener);
    // Shown between two ticks: the clock's moment counts from now on.
    listener(current);
    return () => leave(listener);
  }, []);
  return value;
}
