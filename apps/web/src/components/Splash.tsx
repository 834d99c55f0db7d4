// The opening animation of the program's window, over the page until /me has answered.
import { useEffect, useRef, useState } from "react";
import { BrandMark } from "./BrandMark";

export const SPLASH_MINIMUM_MS = 1700;
export const SPLASH_FADE_MS = 320;
export const SLOGAN = "The shared aircraft that remembers";

export type SplashPhase = "shown" | "leaving" | "gone";

export function useSplash(pending: boolean, minimum = SPLASH_MINIMUM_MS): SplashPhase {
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
    const timer = setTimeout(() => setPhase("gone"), SPLASH_FADE_MS);
    return () => clearTimeout(timer);
  }, [phase]);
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
