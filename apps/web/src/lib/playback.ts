// The rules of a flight's playback: its speeds, its clock, the figures of the second shown, the
// moments of the flight, and the thinned trail that the map redraws as the aircraft moves.
import type { Exceedance, Track } from "@tdw/api-client";
import { sampleAtOrBefore } from "./chart";
import { exceedanceLabel, figureWith, formatClock, GAP, gearWord } from "./format";
import { grouped, signedFpm } from "./live";
import { altitudeColour } from "./maps";

export const SPEEDS = [1, 10, 30, 60, 120] as const;
export const DEFAULT_SPEED = 30;
export const STEP_MS = 100;

/** The sample an instant falls on: the last at or before it; the first before the track. */
export function indexAt(track: Pick<Track, "t">, t: number): number {
  return sampleAtOrBefore(track.t, t);
}

/** One step of the clock: real seconds elapsed times the speed, never past the end. */
export function stepClock(clock: number, elapsedMs: number, speed: number, tEnd: number): number {
  return Math.min(tEnd, clock + (elapsedMs / 1000) * speed);
}

export function clampIndex(index: number | null | undefined, n: number): number {
  if (n === 0) return 0;
  return Math.min(n - 1, Math.max(0, index ?? 0));
}

export function playLabel(playing: boolean, index: number, n: number): "Pause" | "Play again" | "Play" {
  if (playing) return "Pause";
  return n > 0 && index === n - 1 ? "Play again" : "Play";
}

/** The figures of one sample; a column without a value there shows the gap mark. */
export function readout(track: Track, i: number): { label: string; value: string }[] {
  const or = (column: readonly (number | null)[], text: (v: number) => string) => {
    const v = column[i];
    return typeof v === "number" && Number.isFinite(v) ? text(v) : GAP;
  };
  return [
    { label: "Altitude", value: or(track.alt_ft, (v) => `${grouped(v)} ft`) },
    { label: "Airspeed", value: figureWith(track.ias_kt[i], " kt") },
    { label: "Ground speed", value: figureWith(track.gs_kt[i], " kt") },
    { label: "Vertical speed", value: or(track.vs_fpm, signedFpm) },
    { label: "Heading", value: figureWith(track.hdg_deg[i], "°") },
    { label: "Load factor", value: figureWith(track.g[i], " g", 2) },
    { label: "Flaps, gear", value: `${figureWith(track.flap_deg[i], "°")}, ${gearWord(track.gear[i])}` },
    { label: "Fuel", value: or(track.fuel_kg, (v) => `${grouped(v)} kg`) },
  ];
}

const ONE = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });

export interface Moment {
  key: string;
  index: number;
  colour: string;
  title: string;
  note: string;
}

export const MOMENT_COLOURS = { takeoff: "#2fb673", landing: "#0f1d35", warning: "#ec5b5b", caution: "#f4a62a" } as const;

export function moments(track: Track, exceedances: readonly Exceedance[], from: string, to: string): Moment[] {
  const n = track.t.length;
  if (n === 0) return [];
  const t0 = track.t[0]!;
  const out: Moment[] = exceedances.map((e, k) => {
    const warning = e.severity === "warning";
    const label = exceedanceLabel(e.code);
    return {
      key: `x${k}`,
      index: Math.min(n - 1, indexAt(track, e.at_t)),
      colour: warning ? MOMENT_COLOURS.warning : MOMENT_COLOURS.caution,
      title: `${label}, ${warning ? "a limit exceeded" : "a caution"}`,
      note: `${e.message}: ${ONE.format(e.peak)} against ${ONE.format(e.limit)} for ${Math.round(e.seconds)} s, at ${formatClock(e.at_t - t0)} into the flight`,
    };
  });
  out.push({ key: "takeoff", index: 0, colour: MOMENT_COLOURS.takeoff, title: "Take-off", note: `${from}, the first second of the flight` });
  out.push({ key: "landing", index: n - 1, colour: MOMENT_COLOURS.landing, title: "Landing", note: `${to}, the last second of the flight` });
  return out;
}

/**
 * The samples the flown trail is drawn through: about `budget` of them spread evenly, plus both
 * ends of every change of colour, so the thinned trail keeps its colours where they change.
 */
export function trailIndices(track: Pick<Track, "alt_ft" | "on_ground">, budget = 1500): number[] {
  const n = track.alt_ft.length;
  if (n === 0) return [];
  const stride = Math.max(1, Math.ceil(n / budget));
  const out: number[] = [];
  let previous = altitudeColour(track.alt_ft[0]!, track.on_ground[0]!);
  for (let i = 0; i < n; i++) {
    const colour = altitudeColour(track.alt_ft[i]!, track.on_ground[i]!);
    const change = colour !== previous;
    if (change && out[out.length - 1] !== i - 1) out.push(i - 1);
    if (change || i % stride === 0 || i === n - 1) out.push(i);
    previous = colour;
  }
  return out;
}

/** The indices of the thinned trail up to sample i, ending on i itself. */
export function flownIndices(indices: readonly number[], i: number): number[] {
  let lo = 0;
  let hi = indices.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (indices[mid]! <= i) lo = mid + 1;
    else hi = mid;
  }
  const out = indices.slice(0, lo);
  if (out[out.length - 1] !== i) out.push(i);
  return out;
}
