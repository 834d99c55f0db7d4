// The rules of a flight's page: the strip's tiles and chips, the open defects of its sheet, and
// who may write on it.
import type { Exceedance, FlightDetail, Systems, TechLogEntry } from "@tdw/api-client";
import { NOT_DEFECTS } from "./airframe";
import { exceedanceLabel } from "./format";

export const KG_PER_LB = 0.45359237;
const EN = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

export const FLIGHT_TABS = ["flight", "log", "recorder", "numbers"] as const;
export type FlightTab = (typeof FLIGHT_TABS)[number];

export function readTab(value: unknown): FlightTab {
  return typeof value === "string" && (FLIGHT_TABS as readonly string[]).includes(value) ? (value as FlightTab) : "flight";
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const orZero = (v: unknown) => (finite(v) ? v : 0);
const kg = (lb: number) => EN.format(Math.round(lb * KG_PER_LB));

/** "{out} kg out · {in} kg in · {burned} kg burned", from the pounds the flight record holds. */
export function fuelLine(takeoffLb: number | null | undefined, usedLb: number | null | undefined): string {
  const out = orZero(takeoffLb);
  const used = orZero(usedLb);
  return `${kg(out)} kg out · ${kg(Math.max(0, out - used))} kg in · ${kg(used)} kg burned`;
}

/** The exceedances' labels, each once in order of first occurrence: three, then "+k". */
export function limitsLine(exceedances: readonly Pick<Exceedance, "code">[]): string {
  if (exceedances.length === 0) return "within the limits";
  const labels: string[] = [];
  for (const e of exceedances) {
    const label = exceedanceLabel(e.code);
    if (!labels.includes(label)) labels.push(label);
  }
  const shown = labels.slice(0, 3).join(" · ");
  return labels.length > 3 ? `${shown} · +${labels.length - 3}` : shown;
}

function landingTile(detail: FlightDetail): string {
  const landing = detail.analysis?.landing;
  if (landing) {
    return `${landing.g_max.toFixed(2)} g · ${Math.round(Math.abs(landing.vs_fpm))} ft/min · ${Math.round(landing.ias_kt)} kt`;
  }
  const digest = detail.systems?.landing;
  if (digest && finite(digest.nz_peak_g)) {
    return `${digest.nz_peak_g.toFixed(2)} g · ${Math.round(Math.abs(orZero(digest.sink_fpm)))} ft/min · ${Math.round(orZero(digest.ias_kt))} kt`;
  }
  return "no recording";
}

function largest(pair: readonly (number | null)[] | undefined): number {
  let best = 0;
  for (const v of pair ?? []) if (finite(v) && v > best) best = v;
  return best;
}

function takeoffTile(systems: Systems | null | undefined): string {
  if (!systems) return "no recording";
  const n1 = largest(systems.takeoff?.n1_max);
  if (!(n1 > 0)) return "no recording";
  const itt = largest(systems.takeoff?.itt_max_c);
  const flaps = systems.takeoff?.flaps;
  return `N1 ${n1.toFixed(1)}% · ITT ${Math.round(itt)} °C${finite(flaps) ? ` · flaps ${Math.round(flaps)}` : ""}`;
}

export interface StripTile {
  label: string;
  value: string;
}

export function stripTiles(detail: FlightDetail): StripTile[] {
  const f = detail.flight;
  return [
    { label: "Landing", value: landingTile(detail) },
    { label: "Take-off", value: takeoffTile(detail.systems) },
    { label: "Fuel", value: fuelLine(f.fuel_takeoff_lb, f.fuel_used_lb) },
    { label: "Limits", value: detail.analysis ? limitsLine(detail.analysis.exceedances) : "not recorded" },
  ];
}

/** The sheet's entries of this flight that are open defects. */
export function openDefects(entries: readonly Pick<TechLogEntry, "state" | "severity" | "kind">[]): number {
  return entries.filter((e) => e.state !== "closed" && e.severity !== "note" && !NOT_DEFECTS.has(e.kind ?? "")).length;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The recorder chip of the strip: from the flight record's own count. */
export function recorderChip(hasTrack: boolean | undefined, exceedances: number | undefined): { text: string; tone?: "ok" | "bad" } {
  if (!hasTrack) return { text: "not recorded" };
  const n = exceedances ?? 0;
  return n === 0 ? { text: "within the limits", tone: "ok" } : { text: `${plural(n, "limit", "limits")} exceeded`, tone: "bad" };
}

// ---- the sheet of one sector

/** A mass in whole kilograms, grouped by thousands: "2,740 kg". */
const kgText = (kilograms: number) => `${EN.format(Math.round(kilograms))} kg`;

/**
 * The sheet's fuel line: the uplifts of its `fuel_uplift` entries and, when the flight carries
 * both fuel figures, what was aboard at departure and on arrival.
 */
export function sheetFuelLine(entries: readonly Pick<TechLogEntry, "kind" | "figures">[], takeoffLb?: number | null, usedLb?: number | null): string {
  const uplifts = entries.filter((e) => e.kind === "fuel_uplift");
  let added = 0;
  for (const e of uplifts) {
    const value = (e.figures as Record<string, unknown> | null | undefined)?.added_kg;
    if (typeof value === "number" && Number.isFinite(value)) added += value;
  }
  const uplift = uplifts.length === 0 ? "no uplift recorded" : `${kgText(added)} uplifted`;
  if (typeof takeoffLb !== "number" || typeof usedLb !== "number") return uplift;
  return `${kgText(takeoffLb * KG_PER_LB)} at departure, ${uplift}, ${kgText(Math.max(0, (takeoffLb - usedLb) * KG_PER_LB))} on arrival`;
}

/** The sheet's observations and defects: every entry but the maintenance and fuel lines, by time, then id. */
export function sheetDefects<E extends Pick<TechLogEntry, "kind" | "at" | "id">>(entries: readonly E[]): E[] {
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const order = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return entries
    .filter((e) => !NOT_DEFECTS.has(e.kind ?? ""))
    .sort((a, b) => order(text(a.at), text(b.at)) || order(text(a.id), text(b.id)));
}
