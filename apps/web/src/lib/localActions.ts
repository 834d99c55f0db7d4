// The On this PC card's rules: which row is an airframe's, what the card says and offers, and the
// order of the commands of a cancellation.
import { leaseLine, localClock } from "../host/lines";
import type { Host } from "../host/adapter";
import type { LeaseSummary, SessionMessage, SessionView, StatusRow } from "../host/types";
import { capitalize, maintenanceLabel } from "./format";
import { utcClock } from "./schedule";
import { jobUnderWay, serviceLine } from "./service";
import { messageLine } from "./thisPc";

export function rowFor(rows: readonly StatusRow[] | null | undefined, id: string): StatusRow | undefined {
  return rows?.find((r) => r.platform?.id === id || r.local?.platform_id === id);
}

interface PlatformBits {
  id: string;
  name?: string | null;
  unlisted_at?: string | null;
  lease?: { holder: { id: string; name?: string; handle: string }; expires_at: string } | null;
}

export interface CardFacts {
  flying: boolean;
  sessionElsewhere: boolean;
  sessionReg: string | null;
  heldHere: boolean;
  other: PlatformBits["lease"] | null;
  published: boolean;
  unlisted: boolean;
  personal: boolean;
  member: boolean;
  inProgress: { action: string; completes_at: string } | null;
  canAct: boolean;
  canLeave: boolean;
  canPublish: boolean;
}

/**
 * `platformJob`: the job the platform's own record of the airframe shows under way, when that
 * record is at hand (null: none); it is fresher than what this PC last learned.
 */
export function cardFacts(
  row: StatusRow,
  session: SessionView | null,
  meId: string | null,
  signedIn: boolean,
  busy: boolean,
  now: number,
  platformJob?: { action: string; completes_at: string } | null,
): CardFacts {
  const platform = row.platform as PlatformBits | null;
  const flying = session !== null && session.hs_uuid === row.uuid;
  const sessionElsewhere = session !== null && !flying;
  const lease = platform?.lease ?? null;
  const other = lease && (!meId || lease.holder.id !== meId) ? lease : null;
  const published = platform !== null;
  const member = row.classification === "shared_by_me" || row.classification === "shared_with_me";
  const job = platformJob !== undefined ? platformJob : localJob(row);
  const inProgress = jobUnderWay(job, now);
  return {
    flying,
    sessionElsewhere,
    sessionReg: sessionElsewhere ? session!.reg : null,
    heldHere: Boolean(row.local?.lease),
    other,
    published,
    unlisted: Boolean(platform?.unlisted_at),
    personal: row.classification === "personal",
    member,
    inProgress,
    canAct: signedIn && published && member && !busy && !sessionElsewhere,
    canLeave: signedIn && published && member && !busy,
    canPublish: signedIn && !published && row.classification === "personal" && !busy,
  };
}

/** The job this PC last learned to be under way on the airframe, whether or not it has ended. */
export function localJob(row: StatusRow): { action: string; completes_at: string } | null {
  return (row.local?.condition as { in_progress?: { action: string; completes_at: string } | null } | null | undefined)?.in_progress ?? null;
}

/** The full card's facts: "MSN {msn}, {livery}, {version}", the log's flights when the folder is here. */
export function factsLine(row: StatusRow): string {
  const livery = row.livery === "" ? "Default livery" : row.livery;
  const flights = row.on_machine ? `, ${row.flights} flights in the log` : "";
  return `MSN ${row.msn}, ${livery}, ${row.cl650_version ?? "version unknown"}${flights}`;
}

export function statusLine(row: StatusRow, f: CardFacts, session: SessionView | null, compact: boolean, now: number): string {
  let line: string;
  if (f.other) {
    line = `booked by ${f.other.holder.name || f.other.holder.handle} until ${localClock(f.other.expires_at, now)}${row.on_machine ? "" : "; not on this PC yet"}`;
  } else if (!row.on_machine) line = "not on this PC yet: Book the aircraft installs it beside your other airframes, X-Plane closed";
  else if (f.heldHere) line = leaseLine(row, now);
  else if (f.published) line = f.inProgress ? `${serviceLine(f.inProgress, now)}: available then` : "available";
  else if (f.personal) line = "not on Corvane yet: only on this PC";
  else if (row.classification === "offline") line = "on this PC; nothing is booked or returned until Corvane answers again";
  else line = "no longer shared with you (hidden, or you are no longer a pilot of it)";
  if (f.flying && session && !session.watch) line += "; start X-Plane and fly, Corvane uploads the aircraft when you close it parked";
  // Booked into a job: the watch cannot start before it is done, and this is when to start it.
  else if (f.heldHere && f.inProgress && !f.flying) line += `; ${serviceLine(f.inProgress, now)}: start the watch again then, or cancel the booking`;
  const installed = (row.local?.installed as { seq?: number } | null | undefined)?.seq;
  if (!compact && installed !== undefined && installed !== null) line += `; entry ${installed} installed`;
  if (!compact && row.local?.last_checkin_seq) line += `; last returned as entry ${row.local.last_checkin_seq}`;
  if (row.error) line += `; ${row.error}`;
  return line;
}

/**
 * Whether the booking held here still waits for the platform's newest entry to be installed (the
 * check-out found X-Plane running, or its download failed): booking again installs it.
 */
export function needsInstall(row: StatusRow, f: Pick<CardFacts, "heldHere" | "flying">, entry: "files" | "numbers" | "none"): boolean {
  const installed = (row.local?.installed as { seq?: number | null } | null | undefined)?.seq;
  return f.heldHere && !f.flying && entry === "files" && (installed === undefined || installed === null || !row.on_machine);
}

/**
 * What the pilot is told while this PC holds the booking and no session serves the airframe (the
 * program was stopped or killed mid-flight, or the watch was stopped): nothing renews the booking
 * or uploads the aircraft, when the booking runs out, and the button that mends it. `button` is
 * the one to press ("Start the watch again" with the folder on this PC, else "Book the aircraft",
 * which installs it and starts the watch), or null when the card offers neither; `where` says
 * where it is, for a page other than the card. Null while the booking is served or not held here.
 */
export function unwatchedLine(
  row: Pick<StatusRow, "reg" | "local" | "on_machine" | "uuid">,
  session: SessionView | null,
  now: number,
  options: { button?: string | null; where?: string } = {},
): string | null {
  const lease = row.local?.lease;
  if (!lease || session?.hs_uuid === row.uuid) return null;
  const end = Date.parse(lease.expires_at);
  const until = localClock(lease.expires_at, now);
  const runs = Number.isFinite(end) && end <= now ? `ran out at ${until}` : `runs out at ${until}`;
  const button = options.button === undefined ? (row.on_machine ? "Start the watch again" : "Book the aircraft") : options.button;
  // One session at a time: another airframe's ends first.
  const first = !session ? "Press" : session.watch ? `Stop watching ${session.reg} on This PC, then press` : `Stop the session of ${session.reg} on This PC, then press`;
  const press = button ? ` ${first} ${button}${options.where ?? ""}.` : "";
  return `The app is not watching X-Plane for ${row.reg}: nothing renews the booking, which ${runs}, and nothing uploads the aircraft when you close X-Plane.${press}`;
}

const NO_VERSION = / has no version on the platform$/;

/**
 * A check-out's refusal as the card shows it. The one refusal that comes after the booking was
 * taken with nothing to install (the owner shared the airframe before any return) gets its next
 * step: the folder on this PC is the aircraft.
 */
export function checkoutRefusal(sentence: string): string {
  if (!NO_VERSION.test(sentence)) return sentence;
  return `${sentence}. The booking is yours, and the aircraft flies with the files already on this PC: press Start the watch again on the airframe's page, then start X-Plane; your first return from here writes its first entry.`;
}

export function cancelQuestion(reg: string, ending = ""): string {
  return `Cancel the booking of ${reg}? Nothing is written: the aircraft stays on Corvane as the last entry left it, and it is available to the others again.${ending}`;
}

/** What the question adds about a session: only this airframe's own session is stopped for it. */
export function watchNote(flying: boolean): string {
  return flying ? " The watch stops first." : "";
}

const SESSION_GUARD = /^(a session on .+ is running; stop it first|the watch on .+ is still installing its files; wait for it)/;

/** Whether a refusal is the program's session guard (the airframe's own session must end first). */
export function isSessionGuard(sentence: string): boolean {
  return SESSION_GUARD.test(sentence);
}

/**
 * Cancels the booking of one airframe. Its own session stops first; a session for another airframe
 * goes on unless the program's guard refuses the release because of it, in which case that session
 * is stopped and the release asked again.
 */
export async function cancelBooking(host: Host, hsUuid: string, session: SessionView | null): Promise<LeaseSummary> {
  if (session && session.hs_uuid === hsUuid) {
    await host.flyStop();
    return host.release(hsUuid);
  }
  try {
    return await host.release(hsUuid);
  } catch (reason) {
    if (!session || typeof reason !== "string" || !isSessionGuard(reason)) throw reason;
    await host.flyStop();
    return host.release(hsUuid);
  }
}

export function releaseNote(lease: Pick<LeaseSummary, "state">): string {
  return lease.state === "released" ? "Booking cancelled: the aircraft is available again" : `The aircraft is ${lease.state}`;
}

/** The cleaning job's note: a job's end in this PC's default local time form (a text that does not read as a time stays as sent). */
export function maintainNote(action: string, outcome: { queued: boolean; condition: { in_progress?: { completes_at: string } | null } | null }): string {
  const label = capitalize(maintenanceLabel(action));
  if (outcome.queued) return `${label} requested; the session starts it and shows it in the cockpit`;
  const job = outcome.condition?.in_progress;
  if (job) {
    const end = Date.parse(job.completes_at);
    const time = Number.isNaN(end) ? job.completes_at : new Date(end).toLocaleTimeString();
    return `${label} started, done at ${time}; the aircraft is not to be flown meanwhile`;
  }
  return `${label} done`;
}

type SlotOfRow = NonNullable<NonNullable<StatusRow["platform"]>["slot"]>;

/** The reader's own slot while it is open: the card shows its countdown. */
export function openOwnSlot(row: Pick<StatusRow, "platform">): SlotOfRow | null {
  const slot = row.platform?.slot;
  return slot && slot.yours && slot.state === "open" ? slot : null;
}

/** While this PC holds the booking, the warning of another pilot's slot planned or open. */
export function nextSlotAlert(row: Pick<StatusRow, "platform">, heldHere: boolean): string | null {
  const slot = row.platform?.slot;
  if (!heldHere || !slot || slot.yours || (slot.state !== "planned" && slot.state !== "open")) return null;
  const start = new Date(slot.starts_at);
  if (Number.isNaN(start.getTime())) return null;
  return `Next slot ${utcClock(start)} UTC for ${slot.pilot?.name || slot.pilot?.handle || ""}: be parked and out of X-Plane by then, or their slot waits and lapses.`;
}

/** An airframe's note on its card; `seq` is the number of the newest session message when it was written. */
export interface Note {
  ok: boolean;
  text: string;
  seq: number;
  /** The note tells that the booking ended (the aircraft free again): it ends once a booking shows again. */
  free?: boolean;
}

/** Whether a note no longer holds: one that tells of a free aircraft while another pilot has it. */
export function noteOutdated(note: Note | null, f: Pick<CardFacts, "other">): boolean {
  return Boolean(note?.free && f.other);
}

/**
 * The note a card shows, given the session messages that came after it was written (`log` holds
 * the newest messages, the last of them numbered `latestSeq`): a session of this airframe that
 * ended on its own says so and why, as This PC does; one that started clears a refusal it has made
 * old; one that returned the aircraft or was stopped clears the note. Events in between change
 * nothing.
 */
export function shownNote(note: Note | undefined, log: readonly SessionMessage[], latestSeq: number, hsUuid: string): Note | null {
  const firstSeq = latestSeq - log.length + 1;
  for (let k = log.length - 1; k >= 0; k--) {
    const seq = firstSeq + k;
    if (note && seq <= note.seq) break;
    const message = log[k]!;
    if (message.hs_uuid !== hsUuid) continue;
    switch (message.kind) {
      case "failed":
        return { ok: false, text: `The watch ${messageLine(message)}`, seq };
      case "started":
      case "watch_started":
        return note?.ok ? note : null;
      case "done":
      case "stopped":
        return null;
      default:
        continue;
    }
  }
  return note ?? null;
}

// A booking's note travels with the pilot to the page the booking leads to: the table's cell that
// wrote it is gone once the pre-flight shows, and the airframe's own card there takes the note up.
const handed = new Map<string, Note>();
const handedListeners = new Set<() => void>();
let handedCount = 0;

/** Hands an airframe's note to the card that shows it next; a later note replaces an earlier one. */
export function handNote(hsUuid: string, note: Note): void {
  handed.set(hsUuid, note);
  handedCount += 1;
  for (const listener of handedListeners) listener();
}

/** The note handed for an airframe, once: taking it removes it. */
export function takeHandedNote(hsUuid: string): Note | undefined {
  const note = handed.get(hsUuid);
  handed.delete(hsUuid);
  return note;
}

/** For `useSyncExternalStore`: a listener of handed notes and the number handed so far. */
export function subscribeHandedNotes(listener: () => void): () => void {
  handedListeners.add(listener);
  return () => handedListeners.delete(listener);
}

export function handedNotesCount(): number {
  return handedCount;
}
