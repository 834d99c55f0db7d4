// What the On this PC card says of its airframe beside the buttons: the slot lines and the note
// as the session's messages change what it said.
import { describe, expect, it } from "vitest";
import type { SessionMessage, StatusRow } from "../src/host/types";
import { nextSlotAlert, openOwnSlot, shownNote, type Note } from "../src/lib/localActions";

const slot = (over: Record<string, unknown>) => ({ platform: { id: "af-a", slot: { id: "s1", starts_at: "2026-12-16T16:30:00Z", ends_at: "2026-12-16T17:00:00Z", state: "planned", yours: false, pilot: { id: "u2", handle: "olga", name: "Olga" }, ...over } } }) as unknown as Pick<StatusRow, "platform">;

describe("the card's slot lines", () => {
  it.each([
    ["another pilot's planned slot, held here", slot({}), true, "Next slot 16:30 UTC for Olga: be parked and out of X-Plane by then, or their slot waits and lapses."],
    ["another pilot's open slot by handle", slot({ state: "open", pilot: { id: "u2", handle: "olga" } }), true, "Next slot 16:30 UTC for olga: be parked and out of X-Plane by then, or their slot waits and lapses."],
    ["not held here", slot({}), false, null],
    ["the reader's own slot", slot({ yours: true }), true, null],
    ["a slot that lapsed", slot({ state: "lapsed" }), true, null],
    ["no slot", { platform: { id: "af-a" } } as never, true, null],
  ])("%s", (_name, row, heldHere, alert) => {
    expect(nextSlotAlert(row, heldHere)).toBe(alert);
  });

  it("counts down only the reader's own open slot", () => {
    expect(openOwnSlot(slot({ yours: true, state: "open" }))?.id).toBe("s1");
    expect(openOwnSlot(slot({ yours: true, state: "planned" }))).toBeNull();
    expect(openOwnSlot(slot({ state: "open" }))).toBeNull();
  });
});

describe("the card's note and the session's messages", () => {
  const booked: Note = { ok: true, text: "Booked until 18:00. Start X-Plane and fly; Corvane will upload the aircraft when you close X-Plane parked.", seq: 2 };
  const refused: Note = { ok: false, text: "N650DM has no version on the platform", seq: 2 };
  const failed: SessionMessage = { kind: "failed", hs_uuid: "A", error: "N650DM is in exterior wash for another 774 s", held: false };
  const started: SessionMessage = { kind: "started", hs_uuid: "A", reg: "N650DM" };
  const other: SessionMessage = { kind: "failed", hs_uuid: "B", error: "elsewhere", held: false };
  const event: SessionMessage = { kind: "event", hs_uuid: "A", event: { kind: "waiting" } as never };
  // Messages numbered 1 to n, the last of them the newest.
  const log = (...messages: SessionMessage[]) => [messages, messages.length] as const;

  it.each<[string, Note | undefined, readonly [SessionMessage[], number], Note | null]>([
    ["a watch that ended after the booking says so and why", booked, log(started, started, failed), { ok: false, text: "The watch ended: N650DM is in exterior wash for another 774 s", seq: 3 }],
    ["a started session keeps the booking's note", booked, log(started, started, started, event), booked],
    ["a started session clears a refusal it made old", refused, log(started, started, started), null],
    ["a return or a stop ends the note", booked, log(started, started, { kind: "done", hs_uuid: "A", summary: "Returned N650DM: entry 4" }), null],
    ["another airframe's messages change nothing", refused, log(started, started, other), refused],
    ["messages from before the note change nothing", booked, log(started, failed), booked],
    ["without a note a watch that ended still says so", undefined, log(failed, event), { ok: false, text: "The watch ended: N650DM is in exterior wash for another 774 s", seq: 1 }],
  ])("%s", (_name, note, [messages, latest], shown) => {
    expect(shownNote(note, messages, latest, "A")).toEqual(shown);
  });
});
