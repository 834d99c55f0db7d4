// One readable line for each of the program's answers and events.
import { capitalize, clockOf, crewRoleLabel, doneIn, maintenanceLabel } from "../lib/format";
import type { CheckoutOutcome, FlowEvent, InstallOutcome, LiveryOutcome, StatusRow, TransferMessage } from "./types";

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The day before a time of another day, in the reader's words ("Thu 2 Jul", "Thu, Jul 2").
const LOCAL_DAY = new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short" });

/**
 * A time of day on the reader's own clock and zone, two-digit hours and minutes in the form of the
 * reader's locale ("20:34", "08:34 PM"), with the day before it when it is not today.
 */
export function localClock(text: string, now: Date | number): string {
  const ms = Date.parse(text);
  if (Number.isNaN(ms)) return text;
  const at = new Date(ms);
  const time = clockOf(at);
  if (sameDay(at, new Date(+now))) return time;
  return `${LOCAL_DAY.format(at)} ${time}`;
}

export function leaseLine(row: Pick<StatusRow, "local">, now: Date | number): string {
  const lease = row.local?.lease;
  return lease ? `yours until ${localClock(lease.expires_at, now)}` : "";
}

export function transferLine(t: TransferMessage): string {
  const verb = t.direction === "upload" ? "Uploading" : "Downloading";
  return `${verb} the ${t.what}, ${formatBytes(t.done)} of ${formatBytes(t.total)}`;
}

export function inProgressLine(job: { action: string; completes_at: string }, now: Date | number): string {
  return `${capitalize(maintenanceLabel(job.action))} under way, ${doneIn(job.completes_at, now)}`;
}

export function installLine(install: InstallOutcome): string {
  const seq = install.version?.seq ?? "?";
  const first = install.last_used ? ", selected first" : "";
  switch (install.action) {
    case "lease_only":
      return "the aircraft is yours, the files untouched (read-only mode)";
    case "metadata_only":
      return `entry ${seq} carries numbers only, no files; the local files stay${first}`;
    case "already_installed":
      return `entry ${seq} already installed${first}`;
    case "installed": {
      const bytes = install.version?.bytes ?? 0;
      const size = bytes !== 0 ? `, ${formatBytes(bytes)}` : "";
      return `entry ${seq} installed (${install.files ?? 0} files${size}); the files that were here are kept as a backup`;
    }
    default:
      return String((install as { action: unknown }).action);
  }
}

export function liveryLine(livery?: LiveryOutcome | null): string {
  if (!livery) return "";
  const name = `"${livery.name ?? ""}"`;
  switch (livery.action) {
    case "none":
      return "";
    case "present":
      return `; livery ${name} already here`;
    case "left_out":
      return `; livery ${name} left out (your setting: Install the liveries owners offer)`;
    case "blocked":
      return `; livery ${name} waits for X-Plane to be closed`;
    case "failed":
      return `; livery${livery.name ? ` ${name}` : ""} not installed: ${livery.error ?? ""}`;
    case "installed":
      return `; livery ${name} installed (${livery.files ?? 0} files, ${formatBytes(livery.bytes ?? 0)})`;
    default:
      return "";
  }
}

export function bookedLine(outcome: CheckoutOutcome, now: Date | number): string {
  return `Yours until ${localClock(outcome.lease.expires_at, now)}: ${installLine(outcome.install)}${liveryLine(outcome.livery)}`;
}

export function checkoutLine(outcome: CheckoutOutcome, now: Date | number): string {
  return `${bookedLine(outcome, now)}. Start X-Plane and fly; Corvane will upload the aircraft when you close X-Plane parked.`;
}

type Data = Record<string, unknown>;

function dataOf(event: FlowEvent): Data {
  return event.data !== null && typeof event.data === "object" ? (event.data as Data) : {};
}

function str(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : typeof value === "number" || typeof value === "boolean" ? String(value) : JSON.stringify(value);
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function pluginBehindLine(d: Data): string {
  return `the plugin in X-Plane is ${str(d.found)}; ${str(d.latest)} is out: install the newest plugin zip with X-Plane closed`;
}

function crewEventLine(d: Data): string {
  const tail = d.guest ? " (a guest: the host's app records the flight)" : " (the host)";
  return `in the shared cockpit as ${crewRoleLabel(num(d.role), num(d.pilot_seat))}${tail}`;
}

export function sessionLine(event: FlowEvent): string {
  const d = dataOf(event);
  switch (event.type) {
    case "lease_acquired": return `the aircraft is yours until ${str(d.expires_at)}`;
    case "lease_reused": return "the aircraft was already yours";
    case "heartbeat": return `heartbeat: yours until ${str(d.expires_at)}`;
    case "offline": return `offline (${str(d.error)}); the aircraft stays yours until ${str(d.expires_at)}, trying again`;
    case "waiting_for_sim": return "waiting for X-Plane to start";
    case "sim_running": return "X-Plane is running";
    case "sim_closed": return "X-Plane is closed; waiting for the files to settle";
    case "sim_lost_in_flight":
      return `X-Plane went away with the aircraft in the air: the booking stands for ${str(d.minutes_left)} more minutes; start X-Plane again with the aircraft to go on, or nothing of this flight is written`;
    case "sim_back": return "X-Plane is back: the flight goes on";
    case "waiting_quiet": return `${str(d.seconds_left)} s of quiet to go`;
    case "track_attached": return `${str(d.samples)} recorder samples go with the return`;
    case "spool_attached": return `${str(d.events)} plugin events go with the return`;
    case "checking_in": return "returning the aircraft";
    case "plugin":
      return d.linked
        ? "the cockpit shows the aircraft as yours (Tandemwing plugin)"
        : "the Tandemwing plugin is not reachable; the cockpit does not show the aircraft as yours";
    case "plugin_behind": return pluginBehindLine(d);
    case "checkin": return checkinLine((event.data ?? { type: "" }) as FlowEvent);
    case "maintenance_started":
      return `${maintenanceLabel(str(d.action))} started, done at ${str(d.completes_at)}; the aircraft is not to be flown meanwhile`;
    case "maintenance_done": return `${maintenanceLabel(str(d.action))} done: the cockpit shows it`;
    case "maintenance_refused": return `${maintenanceLabel(str(d.action))} refused: ${str(d.error)}`;
    case "cockpit_shared":
      return `the shared cockpit's key shared with the members${d.name ? ` (host ${str(d.name)})` : ""}: they see it on the airframe's page`;
    case "crew": return crewEventLine(d);
    default: return event.type;
  }
}

export function watchLine(event: FlowEvent): string {
  const d = dataOf(event);
  switch (event.type) {
    case "holder":
      return `watching ${str(d.name) || str(d.handle)}'s flight (the aircraft is theirs until ${str(d.expires_at)})`;
    case "install": return `their state here: ${installLine(d as unknown as InstallOutcome)}`;
    case "livery": {
      const line = liveryLine(d as unknown as LiveryOutcome);
      return line === "" ? "their livery: nothing to install" : `their livery${line.slice("; livery".length)}`;
    }
    case "live":
      return `live: windshield ${Math.round(num(d.windshield_bugs) * 100)}%, cabin ${Math.round(num(d.cabin_dirt) * 100)}% (update ${str(d.seq)})`;
    case "waiting": return "no live value from the pilot yet";
    case "plugin": return d.linked ? "the live dirt is shown in the cockpit" : "the plugin did not take the live dirt";
    case "plugin_behind": return pluginBehindLine(d);
    case "crew": return crewEventLine(d);
    default: return event.type;
  }
}

export function checkinLine(event: FlowEvent): string {
  const d = dataOf(event);
  switch (event.type) {
    case "resuming": return `resuming the return waiting in ${str(d.path)}${d.uploaded ? " (already uploaded)" : ""}`;
    case "stale_entry_kept": return `a return from an earlier booking was held on this PC in ${str(d.path)}`;
    case "entry_replaced": return `the files changed since the last attempt; kept aside in ${str(d.path)}, packing again`;
    case "warning": return `warning: ${str(event.data)}`;
    case "packed": return `packed ${str(d.files)} files (${formatBytes(num(d.bytes))})`;
    case "uploading": return `uploading ${formatBytes(num(d.bytes))} (attempt ${str(d.attempt)})`;
    case "uploaded": return "uploaded";
    case "retrying": {
      const wait = d.wait !== null && typeof d.wait === "object" ? (d.wait as Data).secs : undefined;
      return `no answer (${str(d.error)}); trying again in ${num(wait)} s`;
    }
    case "committing": return "committing";
    default: return event.type;
  }
}
