// The pages' one clock: every relative time on screen ("1 s ago", "done in 12 s") and the bar's UTC
// clock read the same moment, renewed by one timer each second while anything shows one.
import { useEffect, useState } from "react";

export const TICK_MS = 1000;

type Listener = (now: number) => void;

const listeners = new Set<Listener>();
let timer: ReturnType<typeof setInterval> | null = null;
let current = 0;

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
    listeners.add(listener);
    if (timer === null) {
      current = Date.now();
      timer = setInterval(tick, TICK_MS);
    }
    // A part that was frozen, or shown between two ticks, joins the clock's moment at once.
    listener(current);
    return () => {
      listeners.delete(listener);
      if (listeners.size === 0 && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
  }, [stepMs, active]);
  return now;
}
