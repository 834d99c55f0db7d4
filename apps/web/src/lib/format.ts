// One voice for the platform's values: dates in UTC, durations, how long ago, who holds an aircraft,
// the windshield's line, the maintenance words, the timeline's events and who sat where.
// Pure functions of their arguments; the current time is always given.

export type Tone = "ok" | "warn" | "bad";

export interface MaintenanceJob {
  action: string;
  label: string;
  duration: string;
  word: string;
  hint: string;
}

const SHOP_JOB = "A shop job on the system: its faults cleared on the aircraft at the next load, its entries closed";
const ENGINE_LOOK = "A look through the nozzle after an exceedance: the aircraft parked with the engines off";
const ENGINE_SHOP =
  "The engine off the wing to the shop: its life-limited parts replaced, the borescope done, the oil full; the aircraft parked with the engines off";

function job(action: string, label: string, duration: string, word: string, hint: string): MaintenanceJob {
  return { action, label, duration, word, hint };
}

export const MAINTENANCE: readonly MaintenanceJob[] = [
  job("wash_exterior", "Wash the exterior", "90 s", "exterior wash", "A ground-service job: the aircraft parked with the engines off, the air above freezing, no rain"),
  job("clean_windshield", "Clean the windshield", "10 s", "windshield cleaning", "The crew's job at the walkaround: the aircraft parked with the engines off"),
  job("clean_cabin", "Clean the cabin", "30 s", "cabin cleaning", "The cleaning service: the aircraft parked with the engines off, the main door open"),
  job("wipe_cockpit", "Wipe the cockpit", "10 s", "cockpit wipe", "The crew's wipe at the walkaround: the aircraft parked with the engines off; the ground-in grime stays"),
  job("detail_cockpit", "Detail the cockpit", "60 s", "cockpit detailing", "The detailing service: the aircraft parked with the engines off, the main door open; every control clean"),
];

export const COMPONENT_JOBS: readonly MaintenanceJob[] = [
  job("change_tyres", "Change the tyres", "90 s", "tyre change", "A line-maintenance job: the aircraft parked with the engines off; the tyres' count starts again"),
  job("change_brakes", "Change the brakes", "120 s", "brake change", "A line-maintenance job: the aircraft parked with the engines off; the brakes' count starts again"),
  job("inspect_gear", "Inspect the gear", "60 s", "gear inspection", "After a hard landing: the aircraft parked with the engines off; closes the gear's entries"),
  job("inspect_engine_1", "Inspect engine 1", "120 s", "engine 1 inspection", ENGINE_LOOK),
  job("inspect_engine_2", "Inspect engine 2", "120 s", "engine 2 inspection", ENGINE_LOOK),
  job("service_batteries", "Service the batteries", "30 s", "battery service", "The batteries charged and checked: the aircraft parked with the engines off"),
  job("check_airframe", "Airframe check", "180 s", "airframe check", "The programme's check by hours and calendar: the aircraft parked with the engines off; the counters start again"),
  job("repair_hydraulics", "Repair the hydraulics", "240 s", "hydraulic system repair", SHOP_JOB),
  job("repair_electrical", "Repair the electrics", "240 s", "electrical repair", SHOP_JOB),
  job("repair_pneumatics", "Repair the pneumatics", "240 s", "pneumatic and pressurisation repair", "A shop job on the bleed air and the pressurisation: its faults cleared on the aircraft at the next load"),
  job("repair_fuel_system", "Repair the fuel system", "240 s", "fuel system repair", SHOP_JOB),
  job("repair_ice_protection", "Repair the ice protection", "240 s", "ice protection repair", SHOP_JOB),
  job("repair_flight_controls", "Repair the flight controls", "240 s", "flight control repair", SHOP_JOB),
  job("service_oxygen", "Service the oxygen", "60 s", "oxygen service", "The bottle refilled on the aircraft at the next load through its own ground oxygen service, the masks checked; the system's faults cleared with it"),
  job("repair_fire_protection", "Repair the fire protection", "240 s", "fire protection repair", "A shop job on the loops and the bottles: the bottles serviced on the aircraft at the next load through its own command, its faults cleared with them"),
  job("repair_avionics", "Repair the avionics", "240 s", "avionics repair", SHOP_JOB),
  job("repair_apu", "Repair the APU", "240 s", "APU repair", "A shop job on the APU: its faults cleared on the aircraft at the next load, its entries closed"),
  job("replenish_oil", "Replenish the oil", "15 s", "oil replenishment", "Both engines topped up at the next load through the aircraft's own oil service panel in the aft equipment bay; the oil entries closed"),
  job("restow_adg", "Restow the air-driven generator", "30 s", "ADG restow", "After a deployment in flight: restowed on the aircraft at the next load through its own command; the aircraft parked with the engines off"),
  job("overhaul_gear", "Overhaul the landing gear", "600 s", "landing gear overhaul", "The gear off the aircraft to the shop, the wheels and the brakes with it: the 96-month restoration done, the 192-month overhaul when due; the aircraft parked with the engines off"),
  job("shop_visit_engine_1", "Engine 1 shop visit", "900 s", "engine 1 shop visit", ENGINE_SHOP),
  job("shop_visit_engine_2", "Engine 2 shop visit", "900 s", "engine 2 shop visit", ENGINE_SHOP),
];

export const CREW_COMPONENTS: readonly { component: string; label: string }[] = [
  ["airframe", "Airframe"], ["engine_1", "Engine 1"], ["engine_2", "Engine 2"], ["engines", "Both engines"],
  ["engine_oil", "Engine oil"], ["apu", "APU"], ["tyres", "Tyres"], ["brakes", "Brakes"], ["gear", "Landing gear"],
  ["batteries", "Batteries"], ["hydraulics", "Hydraulics"], ["electrical", "Electrical"], ["lighting", "Lighting"],
  ["pneumatics", "Pneumatics"], ["pressurisation", "Pressurisation"], ["fuel", "Fuel"], ["ice_protection", "Ice protection"],
  ["flight_controls", "Flight controls"], ["oxygen", "Oxygen"], ["fire_protection", "Fire protection"],
  ["avionics", "Avionics"], ["cabin", "Cabin"],
].map(([component, label]) => ({ component: component!, label: label! }));

const WORDS = new Map([...MAINTENANCE, ...COMPONENT_JOBS].map((j) => [j.action, j.word]));

// RFC 3339: a full date, "T" (or a space, or "t"), the time with optional fractions, and "Z" or an
// offset. A full date alone is read as its midnight in UTC.
const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2})))?$/;

/**
 * Milliseconds since the epoch of an RFC 3339 text, or null when it is not one: loose text that
 * the browser's own reader would take ("1", "Flight 7", "Oct 22") is not a date.
 */
function parse(text: string): number | null {
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const lastDay = new Date(0);
  lastDay.setUTCFullYear(year, month, 0);
  const daysInMonth = lastDay.getUTCDate();
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth) return null;
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  if (m[4] === undefined) return utc.getTime();
  const [hour, minute, second] = [Number(m[4]), Number(m[5]), Number(m[6])];
  // A leap second (60) is allowed and lands on the next minute's first second.
  if (hour > 23 || minute > 59 || second > 60) return null;
  const millis = m[7] === undefined ? 0 : Number(m[7].slice(0, 3).padEnd(3, "0"));
  let offset = 0;
  if (m[8] === undefined) {
    const [offsetHours, offsetMinutes] = [Number(m[10]), Number(m[11])];
    if (offsetHours > 23 || offsetMinutes > 59) return null;
    offset = (m[9] === "-" ? -1 : 1) * (offsetHours * 60 + offsetMinutes) * 60_000;
  }
  utc.setUTCHours(hour, minute, second, millis);
  return utc.getTime() - offset;
}

const DATE_TIME = new Intl.DateTimeFormat("en-GB", {
  day: "2-digit", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23", timeZone: "UTC",
});
const DATE = new Intl.DateTimeFormat("en-GB", { day: "2-digit", month: "short", year: "numeric", timeZone: "UTC" });

// The reader's locale decides the form: "20:34" in one, "08:34 PM" in another.
const LOCAL_TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

/** A moment's time of day on the reader's own clock, as two-digit hours and minutes in the reader's form. */
export function clockOf(at: Date | number): string {
  return LOCAL_TIME.format(at);
}

export function formatDateTime(text?: string | null): string {
  if (!text) return "";
  const ms = parse(text);
  return ms === null ? text : `${DATE_TIME.format(ms)} UTC`;
}

export function formatDate(text?: string | null): string {
  if (!text) return "";
  const ms = parse(text);
  return ms === null ? text : DATE.format(ms);
}

/** What stands where a recording has no figure. */
export const GAP = "\u2014";

/**
 * A figure with its decimals, or the gap mark where the recording has none. A value that rounds
 * to zero reads 0, never "-0".
 */
export function figure(value: number | null | undefined, decimals = 0): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return GAP;
  const text = value.toFixed(decimals);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

/** A figure followed by its unit, or the gap mark alone. */
export function figureWith(value: number | null | undefined, unit: string, decimals = 0): string {
  const text = figure(value, decimals);
  return text === GAP ? GAP : `${text}${unit}`;
}

/** The gear's word from its column's value: above 0.5 down, else up; the gap mark without one. */
export function gearWord(value: number | null | undefined): string {
  return typeof value === "number" && Number.isFinite(value) ? (value > 0.5 ? "down" : "up") : GAP;
}

export function formatMinutes(minutes: number): string {
  const m = Math.max(0, Math.round(minutes));
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, "0")}`;
}

const HOURS = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });

export function formatHours(hours?: number | null): string {
  if (hours === undefined || hours === null || !Number.isFinite(hours) || hours === 0) return "0 h";
  const rounded = Math.round(hours * 10) / 10;
  return `${HOURS.format(rounded === 0 ? 0 : rounded)} h`;
}

export function formatSeconds(seconds?: number | null): string {
  if (seconds === undefined || seconds === null) return "n/a";
  return formatMinutes(seconds / 60);
}

export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${rest}` : `${m}:${rest}`;
}

export function formatRelative(text: string, now: Date | number): string {
  const ms = parse(text);
  if (ms === null) return text;
  const diff = (ms - +now) / 1000;
  const size = Math.abs(diff);
  const [unit, secs] = size < 60 ? ["s", 1] : size < 3600 ? ["min", 60] : size < 86400 ? ["h", 3600] : ["days", 86400];
  const n = Math.round(size / (secs as number));
  const word = unit === "days" && n === 1 ? "day" : unit;
  return diff >= 0 ? `in ${n} ${word}` : `${n} ${word} ago`;
}

export function formatRemaining(text: string, now: Date | number): string {
  const ms = parse(text);
  if (ms !== null && ms < +now) return "no time";
  const relative = formatRelative(text, now);
  return relative.startsWith("in ") ? relative.slice(3) : relative;
}

export function capitalize(text: string): string {
  return text.length === 0 ? text : text.charAt(0).toUpperCase() + text.slice(1);
}

interface Person {
  name?: string | null;
  handle?: string | null;
}

function nameOf(person?: Person | null): string {
  return person?.name || person?.handle || "";
}

export interface LeaseLike {
  holder?: Person | null;
  acquired_at: string;
  flying?: boolean | null;
}

export function leaseStatus(lease: LeaseLike | null | undefined, now: Date | number): { label: string; tone: Tone } {
  if (!lease) return { label: "Available", tone: "ok" };
  const flying = lease.flying ? ", flying" : "";
  return { label: `Booked${flying} by ${nameOf(lease.holder)}, ${formatRelative(lease.acquired_at, now)}`, tone: "warn" };
}

export function levelTone(level?: number | null): Tone {
  const l = level ?? 0;
  return l >= 4 ? "bad" : l === 3 ? "warn" : "ok";
}

export function maintenanceLabel(action: string): string {
  return WORDS.get(action) ?? action;
}

export interface MaintenanceRecordLike {
  action: string;
  at: string;
  by?: Person | null;
  flights_since?: number | null;
}

export function formatMaintenance(record: MaintenanceRecordLike | null | undefined, now: Date | number): string {
  if (!record) return "never";
  const who = nameOf(record.by);
  const n = record.flights_since ?? 0;
  return `${formatRelative(record.at, now)}${who ? ` by ${who}` : ""}, ${n === 1 ? "1 flight ago" : `${n} flights ago`}`;
}

export interface JobLike {
  action: string;
  completes_at: string;
  by?: Person | null;
}

/** "done in {n} s" with the seconds left rounded up, or "done any moment now"; shared with the lines of the program's answers. */
export function doneIn(completesAt: string, now: Date | number): string {
  const ms = parse(completesAt);
  const left = ms === null ? 0 : Math.ceil((ms - +now) / 1000);
  return left > 0 ? `done in ${left} s` : "done any moment now";
}

export function formatInProgress(job: JobLike, now: Date | number): string {
  const who = nameOf(job.by);
  return `${maintenanceLabel(job.action)}${who ? ` by ${who}` : ""}, ${doneIn(job.completes_at, now)}`;
}

export function visibilityWord(visibility: string): string {
  switch (visibility) {
    case "public": return "public";
    case "unlisted": return "by link only";
    case "hidden": return "members only";
    default: return visibility;
  }
}

export interface NamedUser {
  first_name?: string | null;
  last_name?: string | null;
  display_name?: string | null;
  handle: string;
}

export function pilotName(user: NamedUser): string {
  const full = [user.first_name, user.last_name].filter((p) => p).join(" ");
  return full || user.display_name || user.handle;
}

const EXCEEDANCES: Record<string, string> = {
  overspeed: "Overspeed", mach_overspeed: "Mach overspeed", flap_overspeed: "Flap overspeed",
  gear_overspeed: "Gear overspeed", load_factor: "Load factor", bank: "Steep bank",
  altitude: "Above the ceiling", itt: "Engine too hot", sink_rate: "Unstable approach",
};

export function exceedanceLabel(code: string): string {
  return Object.hasOwn(EXCEEDANCES, code) ? EXCEEDANCES[code]! : code.replaceAll("_", " ");
}

export function landingTone(severity?: string | null): Tone {
  return severity === "hard" ? "bad" : severity === "firm" ? "warn" : "ok";
}

export interface WindshieldCondition {
  windshield_bugs?: number | null;
  windshield_dust?: number | null;
  windshield_spots?: number | null;
  windshield_streaks?: number | null;
  parked?: { days: number; rain_hours: number; snow_hours: number; icao?: string | null; since?: string | null } | null;
}

function amountWord(amount?: number | null): string | null {
  if (amount === undefined || amount === null || !Number.isFinite(amount) || amount < 0.02) return null;
  return amount < 0.25 ? "light" : amount < 0.5 ? "fair" : amount < 0.75 ? "heavy" : "thick";
}

function daysShown(days: number): { text: string; one: boolean } {
  const shown = days >= 10 ? Math.round(days) : Math.round(days * 10) / 10;
  return { text: String(shown), one: shown === 1 };
}

export function windshieldLine(condition: WindshieldCondition, now: Date | number, parkedNow = true): string {
  const bugs = amountWord(condition.windshield_bugs);
  const stains = (
    [["dust", condition.windshield_dust], ["spots", condition.windshield_spots], ["streaks", condition.windshield_streaks]] as const
  )
    .map(([name, amount]) => {
      const word = amountWord(amount);
      return word ? `${name} ${word}` : null;
    })
    .filter((s): s is string => s !== null);
  let line = bugs === null && stains.length === 0 ? "clean" : `${bugs ? `bugs ${bugs}` : "no bugs"}${stains.length ? `; ${stains.join(", ")}` : ""}`;
  const parked = condition.parked;
  if (parked && parked.days >= 0.5) {
    const days = daysShown(parked.days);
    const wet: string[] = [];
    if (parked.rain_hours >= 1) {
      const r = Math.round(parked.rain_hours);
      wet.push(`${r} rainy ${r === 1 ? "hour" : "hours"}`);
    }
    if (parked.snow_hours >= 1) wet.push(`${Math.round(parked.snow_hours)} of snow`);
    line += ` after ${days.text} ${days.one ? "day" : "days"} outside`;
    if (parked.icao) line += ` at ${parked.icao}`;
    if (wet.length) line += `, ${wet.join(", ")}`;
  }
  if (parked?.since && parkedNow) {
    const since = parse(parked.since);
    if (since !== null) {
      const days = daysShown(Math.max(0, (+now - since) / 86_400_000));
      line += `; parked since ${formatDate(parked.since)}, ${days.text} ${days.one ? "day" : "days"} so far, charged at the next booking`;
    }
  }
  return line;
}

export interface TimelineEvent {
  type: string;
  actor?: string | Person | null;
  payload?: Record<string, unknown> | null;
}

export function eventSummary(event: TimelineEvent): string {
  const actor = typeof event.actor === "string" ? event.actor : nameOf(event.actor);
  const who = (fallback: string) => actor || fallback;
  const payload = event.payload ?? {};
  const text = (key: string, fallback: string) => {
    const v = payload[key];
    return typeof v === "string" && v !== "" ? v : fallback;
  };
  const num = (key: string, fallback: string) => {
    const v = payload[key];
    return typeof v === "number" ? String(v) : fallback;
  };
  const has = (key: string) => typeof payload[key] === "string" && payload[key] !== "";
  switch (event.type) {
    case "version.refused":
      return `${who("a pilot")}'s return refused: ${text("code", "a rule")}${has("message") ? ` (${text("message", "")})` : ""}`;
    case "version.committed":
      return `returned by ${who("someone")}, entry ${num("seq", "?")}`;
    case "lease.acquired":
      return `booked by ${who("someone")}`;
    case "lease.released":
      return payload.reason === "simulator_lost"
        ? `${who("the pilot")}'s simulator lost the flight: the booking closed, nothing written, the aircraft as before it`
        : `made available again by ${who("someone")}`;
    case "lease.expired":
      return payload.reason === "limit"
        ? "the booking reached its limit: the aircraft is available again"
        : "the time ran out: the aircraft is available again";
    case "lease.revoked":
      return `taken back by ${who("a manager")}`;
    case "lease.preflight_signed":
      return `the pre-flight signed by ${who("the pilot")}${has("note") ? `: "${text("note", "")}"` : ""}`;
    case "lease.cockpit_shared":
      return `the shared cockpit's key shared by ${who("the pilot")}`;
    case "lease.cockpit_withdrawn":
      return `the shared cockpit's key withdrawn by ${who("someone")}`;
    case "airframe.published":
      return `shared by ${who("someone")}`;
    case "conflict.created":
      return `a return held for the owner, by ${who("someone")}`;
    case "conflict.accepted":
      return `a held return kept by ${who("someone")}`;
    case "conflict.discarded":
      return `a held return discarded by ${who("someone")}`;
    case "flight.track_refused":
      return `the recorder's track refused: ${text("reason", "a rule")}`;
    case "airframe.isi_replaced":
      return `the standby instrument replaced: serial ${text("from", "?")} to ${text("to", "?")}${actor ? ` (by ${actor})` : ""}`;
    case "version.rolled_back":
      return `entry ${num("restores_seq", "?")} restored as entry ${num("seq", "?")} by ${who("someone")}`;
    case "maintenance.performed":
      return `${maintenanceLabel(text("action", ""))} by ${who("someone")}`;
    default:
      return `${event.type.replace(/[._]/g, " ")}${actor ? ` by ${actor}` : ""}`;
  }
}

export interface FlightSeat {
  handle?: string | null;
  name?: string | null;
  display_name?: string | null;
  guest: boolean;
  role: number;
  pilot_seat: number;
  yours?: boolean | null;
}

function seatWords(seat: number): string {
  return seat === 0 ? "left seat" : seat === 1 ? "right seat" : `seat ${seat}`;
}

export function crewRoleLabel(role: number, pilotSeat: number): string {
  if (role === 0) return "passenger";
  const seat = seatWords(pilotSeat);
  return role === 1 ? `pilot in the ${seat}` : role === 2 ? `captain in the ${seat}` : `role ${role} in the ${seat}`;
}

export function whoSits(seat: FlightSeat): string {
  if (seat.yours) return "you";
  return seat.name || seat.handle || "a pilot who keeps their name private";
}

export function seatLine(seat: FlightSeat): string {
  return `${whoSits(seat)}, ${crewRoleLabel(seat.role, seat.pilot_seat)}`;
}

export function crewLine(seats: readonly FlightSeat[]): string {
  return seats.map(seatLine).join("; ");
}

export function yourSeat(seats: readonly FlightSeat[]): FlightSeat | undefined {
  return seats.find((s) => s.yours && s.guest);
}

export interface PeopleAboard {
  flying: string | null;
  cockpit: string[];
  passengers: string[];
  reported: boolean;
}

export function peopleAboard(pilot: string | null | undefined, seats: readonly FlightSeat[]): PeopleAboard {
  const host = seats.find((s) => !s.guest);
  return {
    flying: host ? seatLine(host) : pilot || null,
    cockpit: seats.filter((s) => s.guest && s.role > 0).map(seatLine),
    passengers: seats.filter((s) => s.guest && s.role === 0).map(whoSits),
    reported: seats.length > 0,
  };
}
