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

/** Runs the builder on the scene's own SVG; pauses it while the document is hidden, kills it on leaving. */
export function runScene(svg: SVGSVGElement | null, build: Builder, load: () => Promise<Gsap> = loadGsap): () => void {
  if (!hasGeometry(svg)) return () => undefined;
  const reduced = prefersReducedMotion();
  const q: Select = (selector) => Array.from(svg.querySelectorAll(selector));
  let made: Pausable[] = [];
  let gone = false;
  const onVisibility = () => {
    for (const t of made) {
      if (document.hidden) t.pause();
      else t.resume();
    }
  };
  document.addEventListener("visibilitychange", onVisibility);
  void load().then((gsap) => {
    if (gone) return;
    made = build(q, svg, reduced, gsap) ?? [];
    if (document.hidden) onVisibility();
  });
  return () => {
    gone = true;
    document.removeEventListener("visibilitychange", onVisibility);
    for (const t of made) t.kill();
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
 * under reduced motion every scene sets its finished frame at once.
 */
export function useScene(build: Builder, deps: DependencyList = []): RefObject<SVGSVGElement | null> {
  const ref = useRef<SVGSVGElement | null>(null);
  useEffect(() => {
    const start = () => runScene(ref.current, build);
    return prefersReducedMotion() ? start() : whenInView(ref.current, start);
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
  return ref;
}

/** A function of a number that writes it, formatted, into the text element. */
export function counter(el: Element | null | undefined, format: (n: number) => string): (n: number) => void {
  return (n) => {
    if (el) el.textContent = format(n);
  };
}

/** Sets the path's dash pattern to its length and answers the length (0 without a path). */
export function dash(path: Element | null | undefined): number {
  if (!path || typeof (path as SVGPathElement).getTotalLength !== "function") return 0;
  const length = (path as SVGPathElement).getTotalLength();
  path.setAttribute("stroke-dasharray", `${length} ${length}`);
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
