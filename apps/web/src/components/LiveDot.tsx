// The pulsing "flying" dot. It turns bright or dim at each tick of the pages' one clock, in the same
// render as the bar's clock, so that the window draws both in one frame each second rather than a
// frame of its own for each step of a pulse.
import type { AriaRole } from "react";
import { TICK_MS, useClockValue } from "../lib/clock";

/** Dim on every other tick of the clock. */
export function dimAt(now: number): boolean {
  return Math.floor(now / TICK_MS) % 2 === 1;
}

export function LiveDot({ className, role, label }: { className?: string; role?: AriaRole; label?: string }) {
  const dim = useClockValue(dimAt);
  const classes = ["live-dot", dim ? "live-dot-dim" : "", className ?? ""].filter(Boolean).join(" ");
  return label === undefined ? (
    <span className={classes} aria-hidden="true" />
  ) : (
    <span className={classes} role={role} aria-label={label} />
  );
}
