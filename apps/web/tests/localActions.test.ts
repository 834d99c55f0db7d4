import { describe, expect, it } from "vitest";
import { createHost } from "../src/host/adapter";
import type { StatusRow } from "../src/host/types";
import { cancelBooking, cancelQuestion, cardFacts, checkoutRefusal, factsLine, maintainNote, needsInstall, releaseNote, rowFor, statusLine, watchNote } from "../src/lib/localActions";
import { fakeBridge } from "./support/bridge";

const NOW = Date.parse("2026-12-15T18:00:00Z");
const base: StatusRow = {
  uuid: "A", reg: "N650KE", msn: 6123, livery: "House", index: 0, classification: "shared_by_me", is_parked: true, cl650_version: "1.8.2",
  flights: 4, platform: { id: "af-a" } as never, local: null, error: null, on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
};
const row = (over: Partial<StatusRow>): StatusRow => ({ ...base, ...over });
const lease = (holder: string) => ({ holder: { id: holder, name: holder === "me" ? "Me" : "Olga", handle: holder }, expires_at: "2026-12-15T20:00:00Z" });

describe("the card's facts and status line", () => {
  it.each([
    ["another pilot has it", row({ platform: { id: "af-a", lease: lease("olga") } as never }), "booked by Olga until"],
    ["not here", row({ on_machine: false }), "not on this PC yet: Book the aircraft installs it"],
    ["available", row({}), "available"],
    ["only here", row({ platform: null, classification: "personal" }), "not on Corvane yet: only on this PC"],
    ["offline", row({ platform: null, classification: "offline" }), "on this PC; nothing is booked or returned until Corvane answers again"],
    ["gone", row({ platform: null, classification: "unknown" }), "no longer shared with you"],
    ["with an error", row({ error: "the platform did not answer" }), "available; the platform did not answer"],
  ])("%s", (_name, r, start) => {
    const f = cardFacts(r, null, "me", true, false, NOW);
    expect(statusLine(r, f, null, false, NOW).startsWith(start)).toBe(true);
  });

  it.each([
    ["named livery, folder here", row({}), "MSN 6123, House, 1.8.2, 4 flights in the log"],
    ["default livery", row({ livery: "" }), "MSN 6123, Default livery, 1.8.2, 4 flights in the log"],
    ["no version, not here", row({ cl650_version: null, on_machine: false }), "MSN 6123, House, version unknown"],
  ])("facts: %s", (_name, r, line) => {
    expect(factsLine(r)).toBe(line);
  });

  it("a session elsewhere greys booking but not leaving", () => {
    const f = cardFacts(row({}), { hs_uuid: "B", reg: "C-GOPS", watch: false }, "me", true, false, NOW);
    expect([f.sessionElsewhere, f.sessionReg, f.canAct, f.canLeave]).toEqual([true, "C-GOPS", false, true]);
  });

  it("a job whose end has passed counts as done", () => {
    const job = (at: string) => row({ local: { condition: { in_progress: { action: "wash_exterior", completes_at: at } } } as never });
    expect(cardFacts(job("2026-12-15T18:10:00Z"), null, "me", true, false, NOW).inProgress).not.toBeNull();
    expect(cardFacts(job("2026-12-15T17:50:00Z"), null, "me", true, false, NOW).inProgress).toBeNull();
  });

  describe("a job under way", () => {
    const wash = { action: "wash_exterior", completes_at: "2026-12-15T18:12:02Z" };
    const held = { lease: { expires_at: "2026-12-15T20:00:00Z" } };
    it.each([
      ["known on this PC, before booking", row({ local: { condition: { in_progress: wash } } as never }), undefined, "exterior wash, done in 12 min: available then"],
      ["in the platform's record only", row({}), wash, "exterior wash, done in 12 min: available then"],
      ["over in the platform's record, stale here", row({ local: { condition: { in_progress: wash } } as never }), null, "available"],
      ["booked into it: the next step", row({ local: { ...held, condition: { in_progress: wash } } as never }), undefined, "; exterior wash, done in 12 min: start the watch again then, or cancel the booking"],
    ])("%s", (_name, r, platformJob, says) => {
      const f = cardFacts(r, null, "me", true, false, NOW, platformJob);
      const line = statusLine(r, f, null, false, NOW);
      expect(says.startsWith(";") ? line.endsWith(says) : line).toBe(says.startsWith(";") ? true : says);
    });

    it("says nothing of it once the watch runs", () => {
      const r = row({ local: { ...held, condition: { in_progress: wash } } as never });
      const session = { hs_uuid: "A", reg: "N650KE", watch: false };
      expect(statusLine(r, cardFacts(r, session, "me", true, false, NOW), session, false, NOW)).not.toContain("exterior wash");
    });
  });

  it("joins a platform airframe to its row by either id", () => {
    const rows = [row({ uuid: "x", platform: null, local: { platform_id: "af-b" } as never }), row({})];
    expect(rowFor(rows, "af-b")?.uuid).toBe("x");
    expect(rowFor(rows, "af-a")?.uuid).toBe("A");
    expect(rowFor(undefined, "af-a")).toBeUndefined();
  });
});

describe("cancelling a booking", () => {
  const GUARD = "a session on C-GOPS is running; stop it first (This PC)";
  it.each([
    ["no session", null, [], ["release"]],
    ["its own session", { hs_uuid: "A", reg: "N650KE", watch: false }, [], ["fly_stop", "release"]],
    ["another airframe's session, released without it", { hs_uuid: "B", reg: "C-GOPS", watch: false }, [], ["release"]],
    ["another airframe's session the guard names", { hs_uuid: "B", reg: "C-GOPS", watch: false }, [GUARD], ["release", "fly_stop", "release"]],
  ] as const)("%s", async (_name, session, refusals, commands) => {
    const left = [...refusals];
    const bridge = fakeBridge({
      release: () => {
        const refusal = left.shift();
        if (refusal) throw refusal;
        return { state: "released" };
      },
    });
    const lease = await cancelBooking(createHost(bridge), "A", session);
    expect(lease).toEqual({ state: "released" });
    expect(bridge.calls.map((c) => c.command)).toEqual(commands);
    expect(bridge.calls.filter((c) => c.command === "release").every((c) => c.args.hsUuid === "A")).toBe(true);
  });

  it("a refused stop releases nothing, and another refusal is the program's sentence", async () => {
    const stopRefused = fakeBridge({ fly_stop: () => { throw "the return of N650KE is in progress; it finishes in a moment"; } });
    await expect(cancelBooking(createHost(stopRefused), "A", { hs_uuid: "A", reg: "N650KE", watch: false })).rejects.toBe(
      "the return of N650KE is in progress; it finishes in a moment",
    );
    expect(stopRefused.calls.map((c) => c.command)).toEqual(["fly_stop"]);
    const refused = fakeBridge({ release: () => { throw "the lease is not yours"; } });
    await expect(cancelBooking(createHost(refused), "A", { hs_uuid: "B", reg: "C-GOPS", watch: false })).rejects.toBe("the lease is not yours");
    expect(refused.calls.map((c) => c.command)).toEqual(["release"]);
  });

  it("asks the question with its own session's note only", () => {
    expect(cancelQuestion("N650KE", watchNote(true)).endsWith("available to the others again. The watch stops first.")).toBe(true);
    expect(cancelQuestion("N650KE", watchNote(false)).endsWith("available to the others again.")).toBe(true);
  });

  it.each([
    [{ state: "released" }, "Booking cancelled: the aircraft is available again"],
    [{ state: "expired" }, "The aircraft is expired"],
  ])("release answer %o", (answer, note) => {
    expect(releaseNote(answer)).toBe(note);
  });
});

describe("the cleaning job's note", () => {
  it.each([
    [{ queued: true, condition: null }, "Exterior wash requested; the session starts it and shows it in the cockpit"],
    [{ queued: false, condition: { in_progress: null } }, "Exterior wash done"],
  ])("%o", (outcome, text) => {
    expect(maintainNote("wash_exterior", outcome)).toBe(text);
  });
  // The end in this PC's default local time form, seconds and all ("7:15:00 PM" in Berlin for an American reader).
  it("names the end of a job under way", () => {
    const end = "2026-12-15T18:15:00Z";
    expect(maintainNote("wash_exterior", { queued: false, condition: { in_progress: { completes_at: end } } })).toBe(
      `Exterior wash started, done at ${new Date(end).toLocaleTimeString()}; the aircraft is not to be flown meanwhile`,
    );
  });
});

describe("a booking that waits for its files", () => {
  const row = (installed: number | null, onMachine = true) =>
    ({ on_machine: onMachine, local: { lease: { expires_at: "2099-01-01T00:00:00Z" }, installed: installed === null ? null : { seq: installed } } }) as never;
  const held = { heldHere: true, flying: false };
  it.each([
    ["the newest entry not installed here", row(null), held, "files", true],
    ["the folder not on this PC", row(7, false), held, "files", true],
    ["entry installed", row(7), held, "files", false],
    ["numbers only", row(null), held, "numbers", false],
    ["no entry on the platform", row(null), held, "none", false],
    ["not booked here", row(null), { heldHere: false, flying: false }, "files", false],
    ["a session runs for it", row(null), { heldHere: true, flying: true }, "files", false],
  ] as const)("%s", (_name, r, f, entry, book) => {
    expect(needsInstall(r, f, entry)).toBe(book);
  });

  it("the refusal of an airframe with no version says what comes next; others stand as they are", () => {
    expect(checkoutRefusal("N650DM has no version on the platform")).toBe(
      "N650DM has no version on the platform. The booking is yours, and the aircraft flies with the files already on this PC: press Start the watch again on the airframe's page, then start X-Plane; your first return from here writes its first entry.",
    );
    expect(checkoutRefusal("N650DM is with Olly until 20:00")).toBe("N650DM is with Olly until 20:00");
  });
});
