// The opening animation of the program's window, over the page until /me has answered.
import { useEffect, useRef, useState } from "react";
import { BrandMark } from "./BrandMark";

export const SPLASH_MINIMUM_MS = 1700;
export const SPLASH_FADE_MS = 320;
export const SLOGAN = "The shared aircraft that remembers";

export type SplashPhase = "shown" | "leaving" | "gone";

/**
 * Whether the page tests' harness asked for the splash's shortcut: it defines
 * `window.__corvane_page_tests__` as true before any of the page's scripts run, so that its checks
 * need not sit out the mark's play on every page. The program's window never defines it (its
 * bridge script defines `__corvane__` and `__corvane_deliver__` only), so a pilot always sees the
 * whole splash.
 */
export function pageTestsShortcut(): boolean {
  return typeof window !== "undefined" && (window as { __corvane_page_tests__?: unknown }).__corvane_page_tests__ === true;
}

/** The splash's minimum and fade: the full ones, or none under the page tests' shortcut. */
export function splashTimes(): { minimum: number; fade: number } {
  return pageTestsShortcut() ? { minimum: 0, fade: 0 } : { minimum: SPLASH_MINIMUM_MS, fade: SPLASH_FADE_MS };
}

export function useSplash(pending: boolean, minimum = SPLASH_MINIMUM_MS, fade = SPLASH_FADE_MS): SplashPhase {
  const started = useRef<number | null>(null);
  if (started.current === null) started.current = Date.now();
  const [phase, setPhase] = useState<SplashPhase>("shown");
  useEffect(() => {
    if (phase !== "shown" || pending) return;
    const timer = setTimeout(() => setPhase("leaving"), Math.max(0, minimum - (Date.now() - started.current!)));
    return () => clearTimeout(timer);
  }, [phase, pending, minimum]);
  useEffect(() => {
    if (phase !== "leaving") return;
    const timer = setTimeout(() => setPhase("gone"), fade);
    return () => clearTimeout(timer);
  }, [phase, fade]);
  return phase;
}

export function Splash({ phase }: { phase: "shown" | "leaving" }) {
  return (
    <div
      className={phase === "leaving" ? "splash splash-leaving" : "splash"}
      role="status"
      aria-live="polite"
      aria-label={`Corvane is opening. ${SLOGAN}`}
      data-testid="splash"
    >
      <BrandMark size={176} animated className="splash-mark" />
      <div className="splash-name">Corvane</div>
      <div className="splash-slogan">{SLOGAN}</div>
      <div className="splash-lights" aria-hidden="true">
        {Array.from({ length: 7 }, (_, i) => (
          <span key={i} style={{ animationDelay: `${i * 140}ms` }} />
        ))}
      </div>
    </div>
  );
}
