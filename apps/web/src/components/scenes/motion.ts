// GSAP, loaded on demand so that only the landing page's scenes fetch it, and the small geometry
// the scenes' timelines share.
export type Gsap = typeof import("gsap").gsap;

let loading: Promise<Gsap> | null = null;

export function loadGsap(): Promise<Gsap> {
  loading ??= import("gsap").then((m) => m.gsap);
  return loading;
}

export interface Along {
  x: number;
  y: number;
  angle: number;
}

/** The point at a share of the path's length, with the heading of the path there, in degrees. */
export function along(path: SVGPathElement, share: number): Along {
  const length = path.getTotalLength();
  const at = Math.max(0, Math.min(1, share)) * length;
  const p = path.getPointAtLength(at);
  const a = path.getPointAtLength(Math.max(0, at - 1));
  const b = path.getPointAtLength(Math.min(length, at + 1));
  return { x: p.x, y: p.y, angle: (Math.atan2(b.y - a.y, b.x - a.x) * 180) / Math.PI };
}

export function place(el: Element | null | undefined, x: number, y: number, angle?: number): void {
  if (!el) return;
  el.setAttribute("transform", angle === undefined ? `translate(${x} ${y})` : `translate(${x} ${y}) rotate(${angle})`);
}

/** The aircraft seen from above, nose along +x, centred on the origin. */
export const PLANE_TOP = "M14 0 L6 -2 L-2 -12 L-6 -12 L-2 -2 L-10 -2 L-13 -6 L-15 -6 L-13 0 L-15 6 L-13 6 L-10 2 L-2 2 L-6 12 L-2 12 L6 2 Z";
