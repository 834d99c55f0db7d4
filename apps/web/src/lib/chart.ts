// The rules of the recorder's charts and table: the axes, the ticks and their labels, where a
// sample stands, which sample an instant falls on, and the drawn lines, thinned to what a pixel
// column can show so that a track of tens of thousands of samples draws as fast as a short one.

export interface Series {
  column: "alt_ft" | "ias_kt" | "vs_fpm" | "g";
  label: string;
  unit: string;
  colour: string;
  decimals: number;
}

export const SERIES: readonly Series[] = [
  { column: "alt_ft", label: "Altitude", unit: "ft", colour: "var(--color-accent)", decimals: 0 },
  { column: "ias_kt", label: "Indicated airspeed", unit: "kt", colour: "var(--color-chart-sky)", decimals: 0 },
  { column: "vs_fpm", label: "Vertical speed", unit: "ft/min", colour: "var(--color-ok)", decimals: 0 },
  { column: "g", label: "Load factor", unit: "g", colour: "var(--color-chart-lilac)", decimals: 2 },
];

export const CHART = { height: 180, left: 48, right: 14, top: 12, bottom: 22 } as const;
export const PLOT_HEIGHT = CHART.height - CHART.top - CHART.bottom; // 146

/** Evenly stepped ticks over min..max: steps of 1, 2, 2.5, 5 or 10 times a power of ten. */
export function ticks(min: number, max: number, count: number): number[] {
  if (!(max > min)) return [min];
  const raw = (max - min) / count;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * magnitude).find((s) => s >= raw) ?? 10 * magnitude;
  const out: number[] = [];
  // Each tick from its index, so no error adds up; "+ 0" turns a -0 into 0.
  for (let k = Math.ceil(min / step); k * step <= max + 1e-9; k++) out.push(Math.round(k * step * 1e6) / 1e6 + 0);
  return out;
}

/** A tick's label: one decimal for the load factor; thousands as "K" for the others. */
export function tickLabel(value: number, column: Series["column"]): string {
  if (column === "g") return value.toFixed(1);
  if (Math.abs(value) >= 1000) {
    const k = value / 1000;
    return `${value % 1000 === 0 ? k.toFixed(0) : k.toFixed(1)}K`;
  }
  return value.toFixed(0);
}

/** The smallest and largest value of a column, by a plain loop (no spreading of 36,000 values). */
export function extent(values: ArrayLike<number>): { min: number; max: number } {
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i]!;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return { min, max };
}

/** The value axis of a series: always through 0, at least 2 g for the load factor, at least 1 wide. */
export function valueAxis(values: ArrayLike<number>, column: Series["column"]): { min: number; max: number } {
  const e = values.length ? extent(values) : { min: 0, max: 0 };
  const min = Math.min(e.min, 0);
  let max = column === "g" ? Math.max(e.max, 2) : e.max;
  if (max - min < 1) max = min + 1;
  return { min, max };
}

export function yOf(v: number, axis: { min: number; max: number }): number {
  return CHART.top + (1 - (v - axis.min) / (axis.max - axis.min)) * PLOT_HEIGHT;
}

/** The time axis: the first time and the span, at least one second. */
export function timeAxis(t: ArrayLike<number>): { t0: number; span: number } {
  if (t.length === 0) return { t0: 0, span: 1 };
  const t0 = t[0]!;
  return { t0, span: Math.max(t[t.length - 1]! - t0, 1) };
}

export function xOf(time: number, axis: { t0: number; span: number }, plotWidth: number): number {
  return CHART.left + ((time - axis.t0) / axis.span) * plotWidth;
}

/** The room one minute label takes on the time axis: "1000 min" at 10 px and a gap beside it. */
export const MINUTE_LABEL_PX = 64;

/**
 * The minute ticks along the bottom of a chart: four with two columns, six with one, and fewer on a
 * plot too narrow for as many labels (a phone's width), so that no two of them run together.
 */
export function minuteTicks(span: number, layout: { columns: 1 | 2; plotWidth: number }): number[] {
  const count = Math.min(layout.columns === 2 ? 4 : 6, Math.max(1, Math.floor(layout.plotWidth / MINUTE_LABEL_PX)));
  return ticks(0, span / 60, count);
}

/** The charts' layout at a measured width: two by two from 900 px, else one under the other. */
export function chartLayout(boxWidth: number): { columns: 1 | 2; width: number; plotWidth: number } {
  const columns = boxWidth >= 900 ? 2 : 1;
  const width = columns === 2 ? Math.floor((boxWidth - 12) / 2) : boxWidth;
  return { columns, width, plotWidth: width - CHART.left - CHART.right };
}

// How many samples lie before an instant, or at or before it.
function samplesBefore(t: ArrayLike<number>, time: number, orAt: boolean): number {
  let lo = 0;
  let hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (t[mid]! < time || (orAt && t[mid] === time)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first sample at or after an instant; the last after the end; 0 for an empty track. */
export function sampleAtOrAfter(t: ArrayLike<number>, time: number): number {
  return t.length === 0 ? 0 : Math.min(samplesBefore(t, time, false), t.length - 1);
}

/** The last sample at or before an instant; the first before the start; 0 for an empty track. */
export function sampleAtOrBefore(t: ArrayLike<number>, time: number): number {
  return Math.max(0, samplesBefore(t, time, true) - 1);
}

/** The sample a pointer picks at a fraction across the plot (clamped to 0..1). */
export function pickAt(t: ArrayLike<number>, fraction: number): number {
  const axis = timeAxis(t);
  const f = Math.min(1, Math.max(0, fraction));
  return sampleAtOrAfter(t, axis.t0 + f * axis.span);
}

/** The arrow keys' move: the next or previous sample, from none to the first or the last. */
export function stepPick(current: number | null, direction: 1 | -1, n: number): number | null {
  if (n === 0) return null;
  if (current === null) return direction === 1 ? 0 : n - 1;
  return Math.min(n - 1, Math.max(0, current + direction));
}

const one = (v: number) => String(Math.round(v * 10) / 10);

/** Where each pixel column's samples start: column k holds samples starts[k] .. starts[k + 1] - 1. */
export function columnStarts(t: ArrayLike<number>, plotWidth: number): Int32Array {
  const n = t.length;
  const time = timeAxis(t);
  const scale = plotWidth / time.span;
  const starts: number[] = [];
  let column = NaN;
  for (let i = 0; i < n; i++) {
    const c = Math.floor(CHART.left + (t[i]! - time.t0) * scale);
    if (c !== column) {
      starts.push(i);
      column = c;
    }
  }
  starts.push(n);
  return Int32Array.from(starts);
}

/**
 * The line of a series as SVG path data. Samples falling in one pixel column are drawn as that
 * column's first, lowest, highest and last point, in their order, so the drawing keeps every peak
 * while holding at most four points a column.
 */
export function seriesPath(
  t: ArrayLike<number>,
  values: ArrayLike<number>,
  plotWidth: number,
  axis: { min: number; max: number },
  starts: Int32Array = columnStarts(t, plotWidth),
): string {
  const n = Math.min(t.length, values.length);
  if (n === 0) return "";
  const time = timeAxis(t);
  const xScale = plotWidth / time.span;
  const yScale = PLOT_HEIGHT / (axis.max - axis.min);
  // One pass over the samples, no per-point closure or object: the largest track holds 36,000.
  const parts: string[] = [];
  let previous = -1;
  const put = (i: number) => {
    if (i === previous) return;
    previous = i;
    parts.push(`${parts.length === 0 ? "M" : "L"}${one(CHART.left + (t[i]! - time.t0) * xScale)},${one(CHART.top + (axis.max - values[i]!) * yScale)}`);
  };
  for (let k = 0; k + 1 < starts.length; k++) {
    const first = starts[k]!;
    const last = Math.min(starts[k + 1]! - 1, n - 1);
    if (first > last) break;
    let low = first;
    let high = first;
    let lowValue = values[first]!;
    let highValue = lowValue;
    for (let i = first + 1; i <= last; i++) {
      const v = values[i]!;
      if (v < lowValue) {
        low = i;
        lowValue = v;
      }
      if (v > highValue) {
        high = i;
        highValue = v;
      }
    }
    put(first);
    if (low < high) {
      put(low);
      put(high);
    } else {
      put(high);
      put(low);
    }
    put(last);
  }
  return parts.join("");
}

/** The area between a series' line and the level of max(min, 0), as SVG path data. */
export function areaPath(line: string, t: ArrayLike<number>, plotWidth: number, axis: { min: number; max: number }): string {
  if (line === "" || t.length === 0) return "";
  const time = timeAxis(t);
  const base = one(yOf(Math.max(axis.min, 0), axis));
  const x0 = one(xOf(t[0]!, time, plotWidth));
  const x1 = one(xOf(t[t.length - 1]!, time, plotWidth));
  return `${line}L${x1},${base}L${x0},${base}Z`;
}

/** The table's rows: one sample a minute of the clock, and the last sample when not yet in. */
export function minuteRows(t: ArrayLike<number>): number[] {
  const n = t.length;
  if (n === 0) return [];
  const rows: number[] = [];
  const t0 = t[0]!;
  const end = t[n - 1]!;
  for (let at = t0; at <= end; at += 60) {
    const i = sampleAtOrAfter(t, at);
    if (rows.length === 0 || rows[rows.length - 1] !== i) rows.push(i);
  }
  if (n > 1 && rows[rows.length - 1] !== n - 1) rows.push(n - 1);
  return rows;
}
