// The after-return note's words.
import type { ReturnOutcome } from "../host/types";

export function heldReason(error: string): string {
  return /no longer yours/i.test(error)
    ? "The aircraft was no longer yours when the return came: the state is kept for the owner or a captain to accept."
    : "The platform could not take the return now: it is kept on this PC and the next return sends it.";
}

/** The registration a summary opens with ("Returned N650KE: ..."), or null. */
export function regOf(summary: string): string | null {
  const m = /^Returned ([A-Z0-9-]+)/.exec(summary);
  return m ? m[1]! : null;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function doneParagraph(outcome: ReturnOutcome, flightId: string | null, trouble: string | null): string {
  const flights = outcome.flights_added === 0 ? "no new flight" : `${plural(outcome.flights_added, "new flight")} (${outcome.flights_attributed} yours)`;
  const recordings = outcome.recordings_read === 0 ? "" : `, ${plural(outcome.recordings_read, "recording")} of the aircraft read`;
  const files = outcome.files === 0 ? ", the numbers only, no files" : `, ${outcome.files} files sent`;
  const closing = flightId
    ? "This is the flight of the session, with its details."
    : outcome.flights_added === 0
      ? "No flight was added by this session: the logbook is as it was."
      : (trouble ?? "");
  const text = `Tech log entry ${outcome.entry}, ${flights}${recordings}${files}; the aircraft is ${outcome.still_yours ? "still yours" : "available again"}.`;
  return closing ? `${text} ${closing}` : text;
}
