// The steps of the pilot who has the aircraft, from the booking to the hand-over.
import { formatRelative } from "./format";

export interface Booking {
  holder: { id: string };
  acquired_at: string;
  flying: boolean | null;
  signed: boolean;
  signed_at: string | null;
}
export interface LastReturn {
  pilotId: string | null;
  at: string | null;
  seq: number | null;
}
export interface OnPc {
  installed: number | null;
  onMachine: boolean;
  transfer: string | null;
  watching: boolean;
}
export type StepState = "done" | "now" | "later";
export type StepKey = "booked" | "installed" | "preflight" | "fly" | "return" | "handover";
export interface Step {
  key: StepKey;
  title: string;
  text: string;
  state: StepState;
}

/** Whether a hand-over written at `written` answers the return at `returned`: as instants, not texts. */
export function handoverWritten(written: string | null, returned: string): boolean {
  if (written === null) return false;
  const w = Date.parse(written);
  const r = Date.parse(returned);
  return Number.isFinite(w) && Number.isFinite(r) && w >= r;
}

/** What the platform holds of the airframe: an entry with files, one of numbers only, or none yet. */
export type PlatformEntry = "files" | "numbers" | "none";

function installedStep(onPc: OnPc | null, reg: string, entry: PlatformEntry): Pick<Step, "text" | "state"> {
  const numbersOnly = entry === "numbers";
  if (!onPc) return { text: "The app installed the newest entry into X-Plane when you booked.", state: "done" };
  if (onPc.transfer) return { text: `${onPc.transfer}; the files go into X-Plane once it is here.`, state: "now" };
  if (onPc.installed !== null && onPc.onMachine) return { text: `Entry ${onPc.installed} is installed in X-Plane.`, state: "done" };
  if (numbersOnly && onPc.onMachine) {
    return {
      text: `The platform's entry carries numbers only, no files: ${reg} flies with the files already on this PC, and the first upload from here brings the files to the platform.`,
      state: "done",
    };
  }
  if (numbersOnly) {
    return {
      text: `The platform's entry carries numbers only, no files, and ${reg} is not in your X-Plane: the files come to the platform with the owner's first upload.`,
      state: "now",
    };
  }
  // A first booking of an airframe whose owner shared it before any return: the platform has no
  // entry to install, and the folder on this PC is the aircraft.
  if (entry === "none" && onPc.onMachine) {
    return {
      text: `${reg} has no entry on the platform yet: it flies with the files already on this PC, and your first return from here writes its first entry.`,
      state: "done",
    };
  }
  if (entry === "none") {
    return {
      text: `${reg} has no entry on the platform yet and is not in your X-Plane: its files come to the platform with the owner's first return.`,
      state: "now",
    };
  }
  // The card stands above the page's tabs.
  return { text: "Not in X-Plane yet: close X-Plane and press Book the aircraft on the card above to install it.", state: "now" };
}

export function flightSteps(
  booking: Booking | null,
  meId: string | null,
  reg: string,
  last: LastReturn,
  onPc: OnPc | null,
  handoverAt: string | null,
  now: Date | number,
  entry: PlatformEntry = "files",
): Step[] | null {
  if (booking && meId && booking.holder.id === meId) {
    const installed = installedStep(onPc, reg, entry);
    const flying = booking.flying === true;
    // Flying or not: a flight that goes on after the program stopped has nothing to upload it.
    const notWatching = onPc !== null && onPc.onMachine && !onPc.watching;
    const hint = " The app is not watching X-Plane now: press Start the watch again on the card above.";
    const signed = booking.signed;
    const flyText = flying
      ? notWatching
        ? `You are flying it.${hint} Until then nothing uploads the aircraft when you close X-Plane.`
        : "You are flying it. When you are parked and shut down, close X-Plane: the app uploads the aircraft by itself."
      : `Start X-Plane, load ${reg} and fly. The app watches X-Plane and uploads the aircraft when you close it parked.${notWatching ? hint : ""}`;
    return [
      { key: "booked", title: "Booked", text: `Yours since ${formatRelative(booking.acquired_at, now)}. Nobody else can fly it until you are done.`, state: "done" },
      { key: "installed", title: "On your PC", ...installed },
      {
        key: "preflight",
        title: "Sign the pre-flight",
        text: signed
          ? booking.signed_at
            ? `Signed ${formatRelative(booking.signed_at, now)}.`
            : "Signed by you."
          : "Read what the record says of the aircraft and the note of the previous pilot, then sign for it.",
        state: signed ? "done" : "now",
      },
      { key: "fly", title: "Fly", text: flyText, state: flying || (signed && installed.state === "done") ? "now" : "later" },
      {
        key: "return",
        title: "Close X-Plane",
        text: "Parked and shut down, close X-Plane. The app uploads the files and the numbers; the entry and the flight are written for every pilot.",
        state: "later",
      },
      {
        key: "handover",
        title: "Handover",
        text: "After the upload, a few lines for the next pilot: how the aircraft behaved, what you noticed, where you left it.",
        state: "later",
      },
    ];
  }
  if (!booking && meId && last.pilotId === meId && last.at) {
    if (handoverWritten(handoverAt, last.at)) return null;
    const entry = last.seq ? `, entry ${last.seq}` : "";
    return [
      { key: "booked", title: "Booked", text: "", state: "done" },
      { key: "installed", title: "On your PC", text: "", state: "done" },
      { key: "preflight", title: "Pre-flight", text: "", state: "done" },
      { key: "fly", title: "Flown", text: "", state: "done" },
      { key: "return", title: "Uploaded", text: `Uploaded ${formatRelative(last.at, now)}${entry}. The aircraft is available to the others.`, state: "done" },
      {
        key: "handover",
        title: "Handover",
        text: "A few lines for the next pilot, below: how the aircraft behaved, what you noticed, where you left it. They read them on their pre-flight.",
        state: "now",
      },
    ];
  }
  return null;
}

/**
 * The platform's entry of an airframe from its record: none when the record names no latest
 * version, numbers only when that version has no files; "files" until the record has answered.
 */
export function platformEntry(detail: { latest_version?: { sha256?: string | null } | null } | undefined): PlatformEntry {
  if (!detail) return "files";
  const latest = detail.latest_version;
  if (latest === undefined || latest === null) return "none";
  return latest.sha256 ? "files" : "numbers";
}

export function nextStep(steps: readonly Step[] | null): Step | undefined {
  return steps?.find((s) => s.state === "now");
}
