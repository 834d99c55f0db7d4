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

/** An angle in degrees brought into -180..180, as `along` answers it. */
function wrap(angle: number): number {
  return angle - 360 * Math.round(angle / 360);
}

/**
 * A path measured once into a table of points, so that a frame of a loop reads the table instead of
 * measuring the path again (each measure walks the whole path: three a frame cost more than the
 * rest of the frame's script). Between two points of the table the position runs along the chord
 * and the heading turns from one point's to the next, so the aircraft turns smoothly.
 */
export function measured(path: SVGPathElement, points = 96): (share: number) => Along {
  const length = path.getTotalLength();
  const n = Math.max(2, points);
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let k = 0; k < n; k++) {
    const p = path.getPointAtLength((k / (n - 1)) * length);
    xs[k] = p.x;
    ys[k] = p.y;
  }
  // The heading at each point: of the chords on both sides (one side at the ends), unwrapped so
  // that it can be interpolated across ±180°.
  const headings = new Float64Array(n);
  for (let k = 0; k < n; k++) {
    const a = Math.max(0, k - 1);
    const b = Math.min(n - 1, k + 1);
    let h = (Math.atan2(ys[b]! - ys[a]!, xs[b]! - xs[a]!) * 180) / Math.PI;
    if (k > 0) h += 360 * Math.round((headings[k - 1]! - h) / 360);
    headings[k] = h;
  }
  return (share) => {
    const f = Math.max(0, Math.min(1, share)) * (n - 1);
    const k = Math.min(n - 2, Math.floor(f));
    const u = f - k;
    return {
      x: xs[k]! + (xs[k + 1]! - xs[k]!) * u,
      y: ys[k]! + (ys[k + 1]! - ys[k]!) * u,
      angle: wrap(headings[k]! + (headings[k + 1]! - headings[k]!) * u),
    };
  };
}

export function place(el: Element | null | undefined, x: number, y: number, angle?: number): void {
  if (!el) return;
  el.setAttribute("transform", angle === undefined ? `translate(${x} ${y})` : `translate(${x} ${y}) rotate(${angle})`);
}

/** The aircraft seen from above, nose along +x, centred on the origin. */
export const PLANE_TOP = "M14 0 L6 -2 L-2 -12 L-6 -12 L-2 -2 L-10 -2 L-13 -6 L-15 -6 L-13 0 L-15 6 L-13 6 L-10 2 L-2 2 L-6 12 L-2 12 L6 2 Z";
