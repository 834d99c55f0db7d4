// The rules of the live maps and the flights now: the reckoning of a flying aircraft between two
// answers, when its program was last heard, the phase words and the pins of a fleet.
import type { AirframeSummary, CrewMember, LiveCondition, LivePosition } from "@tdw/api-client";
import { crewRoleLabel, leaseStatus, type Tone } from "./format";

export const RECKON_MAX_S = 90;
export const STALE_AFTER_MS = 20_000;
export const LIVE_REFRESH_MS = 10_000;
export const TICK_MS = 1000;
export const FLYING_COLOUR = "#1d6ff2";
export const YOURS_COLOUR = "#2fb673";
export const PARKED_COLOUR = "#8a97aa";

/** A live answer with the time on this browser's clock at which it arrived. */
export type LiveHeld = LiveCondition & { received_at?: number };

type Moving = Pick<LivePosition, "lat" | "lon" | "gs_kt" | "hdg_deg"> & { on_ground?: boolean | null };

/** The time an answer counts from: its receipt, else its own time when that parses, else now. */
export function countingTime(live: LiveHeld | null | undefined, nowMs: number): number {
  if (live?.received_at !== undefined && Number.isFinite(live.received_at)) return live.received_at;
  const parsed = live?.updated_at ? Date.parse(live.updated_at) : NaN;
  return Number.isFinite(parsed) ? parsed : nowMs;
}

function along<T extends Moving>(position: T, knots: number, seconds: number): T {
  const nm = (knots * seconds) / 3600;
  const hdg = (position.hdg_deg * Math.PI) / 180;
  const lat = position.lat + (nm / 60) * Math.cos(hdg);
  const lon = position.lon + ((nm / 60) * Math.sin(hdg)) / Math.max(0.05, Math.cos((position.lat * Math.PI) / 180));
  return { ...position, lat, lon };
}

/** Where a published position stands now: carried along its heading for at most 90 s. */
export function advance<T extends Moving>(position: T, publishedAtMs: number, nowMs: number): T {
  const seconds = Math.min(RECKON_MAX_S, Math.max(0, (nowMs - publishedAtMs) / 1000));
  if (position.on_ground || position.gs_kt < 2 || seconds === 0) return position;
  return along(position, position.gs_kt, seconds);
}

/** The point some minutes ahead along the heading, at the ground speed but at least 2 kt. */
export function ahead<T extends Moving>(position: T, minutes: number): T {
  return along(position, Math.max(2, position.gs_kt), minutes * 60);
}

/** When the holder's program last published, on this browser's clock. */
export function heardAtOf(live: LiveHeld, nowMs: number): number {
  return countingTime(live, nowMs) - (live.flight?.heard_s ?? 0) * 1000;
}

export function heardLine(heardAt: number, now: number): string {
  const s = Math.max(0, Math.round((now - heardAt) / 1000));
  return s < 60 ? `heard ${s} s ago` : `heard ${Math.floor(s / 60)} min ago`;
}

export function isStale(heardAt: number, now: number): boolean {
  return now - heardAt > STALE_AFTER_MS;
}

const PHASES: Record<string, string> = {
  stopped: "on the ground, stopped", taxiing: "taxiing", climbing: "climbing", cruising: "cruising",
  descending: "descending", landed: "landed",
};

export function phaseLabel(phase: string | null | undefined, onGround: boolean | null | undefined): string {
  if (phase && Object.hasOwn(PHASES, phase)) return PHASES[phase]!;
  return onGround === false ? "in the air" : "on the ground";
}

export function phaseTone(phase: string | null | undefined): Tone | "info" {
  if (phase === "landed") return "ok";
  if (phase === "climbing" || phase === "cruising" || phase === "descending") return "info";
  return "warn";
}

export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h} h ${m} min` : `${m} min`;
}

export function crewTitle(member: CrewMember): string {
  const who = member.user ? member.user.name || member.user.handle : "A pilot who keeps their name private";
  return `${who}: ${crewRoleLabel(member.role, member.pilot_seat)}${member.guest ? "" : ", flying it from their PC"}`;
}

export function mySeat(live: LiveCondition | null | undefined, meId: string | null | undefined): CrewMember | undefined {
  if (!live || !meId) return undefined;
  return (live.crew ?? []).find((m) => m.user?.id === meId);
}

const GROUPED = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
// Adding 0 turns a negative zero (a value just below zero, rounded) into 0.
export const grouped = (v: number) => GROUPED.format(Math.round(v) + 0);

export function signedFpm(vs: number): string {
  const r = Math.round(vs) + 0;
  return `${r > 0 ? "+" : ""}${GROUPED.format(r)} ft/min`;
}

export interface Pin {
  id: string;
  reg: string;
  name: string | null;
  lat: number;
  lon: number;
  flying: boolean;
  airborne: boolean;
  where: string;
  yours: boolean;
  status: string;
  position: LivePosition | null;
  hdg: number | null;
}

/** Where a flying aircraft is, in words; `locale` groups the altitude (the browser's own). */
export function whereFlying(position: LivePosition, locale?: string): string {
  if (!position.on_ground) {
    return `${Math.round(position.alt_ft).toLocaleString(locale)} ft, ${Math.round(position.gs_kt)} kt, heading ${Math.round(position.hdg_deg)}`;
  }
  return position.gs_kt >= 2 ? `on the ground, taxiing at ${Math.round(position.gs_kt)} kt` : "on the ground, stopped";
}

type PinSource = Pick<AirframeSummary, "id" | "reg" | "name" | "owner" | "lease"> & {
  location?: { lat: number; lon: number; name?: string | null; icao?: string | null; hdg_deg?: number | null } | null;
};

export function pinsOf(items: readonly PinSource[], meId: string | null | undefined, now: number, locale?: string): Pin[] {
  const pins: Pin[] = [];
  for (const a of items) {
    const common = {
      id: a.id, reg: a.reg, name: a.name || null, yours: Boolean(meId) && a.owner?.id === meId,
      status: leaseStatus(a.lease ?? null, now).label,
    };
    const position = a.lease?.flying ? (a.lease.position ?? null) : null;
    if (position) {
      pins.push({ ...common, lat: position.lat, lon: position.lon, flying: true, airborne: !position.on_ground, where: whereFlying(position, locale), position, hdg: null });
    } else if (a.location) {
      const where = a.location.name || a.location.icao || "off airport";
      pins.push({ ...common, lat: a.location.lat, lon: a.location.lon, flying: false, airborne: false, where, position: null, hdg: a.location.hdg_deg ?? null });
    }
  }
  return pins;
}

export interface YourAircraft<T> {
  /** The airframes the user holds, in list order. */
  held: T[];
  /** The airframes another pilot holds with the user in the crew, with the user's seat. */
  aboard: { airframe: T; seat: CrewMember }[];
}

/** The user's own aircraft now: those the user holds, then those whose crew holds the user's seat. */
export function yourAircraft<T extends Pick<AirframeSummary, "id" | "lease">>(
  items: readonly T[],
  lives: Readonly<Record<string, LiveCondition | undefined>>,
  meId: string | null | undefined,
): YourAircraft<T> {
  if (!meId) return { held: [], aboard: [] };
  const held = items.filter((a) => a.lease?.holder?.id === meId);
  const aboard: { airframe: T; seat: CrewMember }[] = [];
  for (const a of items) {
    if (!a.lease || a.lease.holder?.id === meId) continue;
    const seat = mySeat(lives[a.id], meId);
    if (seat) aboard.push({ airframe: a, seat });
  }
  return { held, aboard };
}
