// What every landing scene shares: the hook that builds its timelines once the drawing is on the
// page, and two small helpers for the timelines.
import { useEffect, useRef, type DependencyList, type RefObject } from "react";
import { loadGsap, type Gsap } from "./motion";

export const SCENE_FONT = "Inter, system-ui, sans-serif";

export interface Pausable {
  pause(): unknown;
  resume(): unknown;
  kill(): unknown;
}

export type Select = (selector: string) => Element[];
export type Builder = (q: Select, svg: SVGSVGElement, reduced: boolean, gsap: Gsap) => Pausable[] | void;

export function prefersReducedMotion(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return false;
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Whether the drawing has layout: its first path measures a length. */
export function hasGeometry(svg: SVGSVGElement | null): svg is SVGSVGElement {
  const path = svg?.querySelector("path") as SVGPathElement | null | undefined;
  if (!path || typeof path.getTotalLength !== "function") return false;
  try {
    return path.getTotalLength() > 0;
  } catch {
    return false;
  }
}

/**
 * Pauses what a scene made while the document is hidden or the drawing is out of view, and resumes
 * it when both are shown again: a loop nobody can see costs nothing. Answers the function that
 * applies the current state to the scene's timelines (after they are made) and the one that stops
 * watching.
 */
export function pauseUnseen(el: Element, made: () => readonly Pausable[]): { apply: () => void; stop: () => void } {
  let inView = true;
  const apply = () => {
    const pause = document.hidden || !inView;
    for (const t of made()) {
      if (pause) t.pause();
      else t.resume();
    }
  };
  document.addEventListener("visibilitychange", apply);
  const observer =
    typeof IntersectionObserver === "undefined"
      ? null
      : new IntersectionObserver((entries) => {
          const last = entries[entries.length - 1];
          if (!last || last.isIntersecting === inView) return;
          inView = last.isIntersecting;
          apply();
        });
  observer?.observe(el);
  return {
    apply: () => {
      if (document.hidden || !inView) apply();
    },
    stop: () => {
      document.removeEventListener("visibilitychange", apply);
      observer?.disconnect();
    },
  };
}

/** Runs the builder on the scene's own SVG; pauses it while it cannot be seen, kills it on leaving. */
export function runScene(svg: SVGSVGElement | null, build: Builder, load: () => Promise<Gsap> = loadGsap): () => void {
  if (!hasGeometry(svg)) return () => undefined;
  const reduced = prefersReducedMotion();
  const q: Select = (selector) => Array.from(svg.querySelectorAll(selector));
  let made: Pausable[] = [];
  let gone = false;
  const unseen = pauseUnseen(svg, () => made);
  void load().then((gsap) => {
    if (gone) return;
    made = build(q, svg, reduced, gsap) ?? [];
    unseen.apply();
  });
  return () => {
    gone = true;
    unseen.stop();
    for (const t of made) t.kill();
  };
}

/**
 * Calls `start` once the page has loaded and then its main thread is idle (a moment after the load
 * where the browser has no idle callback); answers the function that cancels the wait.
 */
export function whenSettled(start: () => void): () => void {
  let gone = false;
  let idle: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    if (!gone) start();
  };
  const afterLoad = () => {
    if (gone) return;
    if (typeof requestIdleCallback === "function") idle = requestIdleCallback(run, { timeout: 2000 });
    else timer = setTimeout(run, 200);
  };
  if (document.readyState === "complete") afterLoad();
  else window.addEventListener("load", afterLoad, { once: true });
  return () => {
    gone = true;
    window.removeEventListener("load", afterLoad);
    if (idle !== null && typeof cancelIdleCallback === "function") cancelIdleCallback(idle);
    if (timer !== null) clearTimeout(timer);
  };
}

/**
 * Calls `start` once the element first comes into view (at once without an observer) and answers
 * the function that stops waiting, or stops what `start` began.
 */
export function whenInView(el: Element | null, start: () => () => void): () => void {
  if (!el || typeof IntersectionObserver === "undefined") return start();
  let stop: (() => void) | null = null;
  let gone = false;
  const observer = new IntersectionObserver((entries) => {
    if (gone || stop || !entries.some((e) => e.isIntersecting)) return;
    observer.disconnect();
    stop = start();
  });
  observer.observe(el);
  return () => {
    gone = true;
    observer.disconnect();
    stop?.();
  };
}

/**
 * A moving scene below the fold loads GSAP and starts its loop only when the reader scrolls to it;
 * under reduced motion every scene sets its finished frame at once. Either waits until the page
 * has loaded and is idle, like the masthead.
 */
export function useScene(build: Builder, deps: DependencyList = []): RefObject<SVGSVGElement | null> {
  const ref = useRef<SVGSVGElement | null>(null);
  useEffect(() => {
    const start = () => {
      let stop = () => undefined as void;
      const cancel = whenSettled(() => (stop = runScene(ref.current, build)));
      return () => {
        cancel();
        stop();
      };
    };
    return prefersReducedMotion() ? start() : whenInView(ref.current, start);
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
  return ref;
}

/**
 * A function of a number that writes it, formatted, into the text element; only a text that
 * changed is written, since each write lays the text out again.
 */
export function counter(el: Element | null | undefined, format: (n: number) => string): (n: number) => void {
  return (n) => {
    if (!el) return;
    const text = format(n);
    if (el.textContent !== text) el.textContent = text;
  };
}

/** Sets the path's dash pattern to its length and answers the length (0 without a path). */
export function dash(path: Element | null | undefined): number {
  if (!path || typeof (path as SVGPathElement).getTotalLength !== "function") return 0;
  const length = (path as SVGPathElement).getTotalLength();
  path.setAttribute("stroke-dasharray", `${length} ${length}`);
  // A pattern in the element's own style (the markup's "hidden at first") would win over the attribute.
  (path as SVGPathElement).style?.removeProperty("stroke-dasharray");
  return length;
}

/** The seeded generator of the wear scene's bugs: the same places on every load. */
export function bugPlaces(count = 72, seed = 11): { x: number; y: number; r: number }[] {
  let s = seed;
  const draw = () => {
    s = (s * 9301 + 49297) % 233280;
    return s / 233280;
  };
  const out: { x: number; y: number; r: number }[] = [];
  for (let i = 0; i < count; i++) {
    const x = i % 2 === 0 ? 60 + 220 * draw() : 320 + 220 * draw();
    const y = 80 + 150 * draw();
    const r = 1.2 + 1.8 * draw();
    out.push({ x, y, r });
  }
  return out;
}

/** The wear scene's texts for a number of sectors flown since the wash. */
export function wearTexts(sectors: number): { level: string; sector: string; tyres: string } {
  const level = sectors <= 0 ? "clean" : sectors === 1 ? "a few bugs" : sectors === 2 ? "bugs" : "a lot of bugs";
  return { level, sector: sectors <= 0 ? "parked" : `sector ${sectors} of 3`, tyres: `${118 + sectors} of 300 landings` };
}

export function chipWidth(label: string, perChar: number, pad: number): number {
  return label.length * perChar + pad;
}

export function altitudeText(ft: number): string {
  return `${(Math.round(ft / 100) * 100).toLocaleString("en-US")} ft`;
}
