import { describe, expect, it } from "vitest";
import { flightSteps, handoverWritten, nextStep, platformEntry, type Booking, type OnPc } from "../src/lib/flightSteps";

const NOW = Date.parse("2026-12-15T18:00:00Z");
const booking = (over: Partial<Booking> = {}): Booking => ({ holder: { id: "me" }, acquired_at: "2026-12-15T17:00:00Z", flying: null, signed: false, signed_at: null, ...over });
const onPc = (over: Partial<OnPc> = {}): OnPc => ({ installed: 7, onMachine: true, transfer: null, watching: true, ...over });
const none = { pilotId: null, at: null, seq: null };
const states = (steps: ReturnType<typeof flightSteps>) => steps?.map((s) => s.state).join(" ") ?? null;

describe("the flight steps of the holder", () => {
  it.each([
    ["booked, unsigned", booking(), onPc(), "done done now later later later", "preflight"],
    ["signed, installed", booking({ signed: true }), onPc(), "done done done now later later", "fly"],
    ["signed, a download under way", booking({ signed: true }), onPc({ installed: null, transfer: "Downloading the package, 1.0 MB of 4.0 MB" }), "done now done later later later", "installed"],
    ["flying before the files are here", booking({ flying: true }), onPc({ installed: null }), "done now now now later later", "installed"],
    ["no host", booking({ signed: true }), null, "done done done now later later", "fly"],
  ])("%s", (_name, b, pc, expected, next) => {
    const steps = flightSteps(b, "me", "N650KE", none, pc, null, NOW);
    expect(states(steps)).toBe(expected);
    expect(nextStep(steps)?.key).toBe(next);
  });

  it("tells a pilot whose session is not watching to start it again", () => {
    const fly = flightSteps(booking({ signed: true }), "me", "N650KE", none, onPc({ watching: false }), null, NOW)!.find((s) => s.key === "fly")!;
    // The card stands above the page's tabs.
    expect(fly.text.endsWith("press Start the watch again on the card above.")).toBe(true);
  });

  it.each([
    // A program killed mid-flight and started again: X-Plane flies on, nothing watches it.
    ["flying, nothing watching", true, false, "You are flying it. The app is not watching X-Plane now: press Start the watch again on the card above. Until then nothing uploads the aircraft when you close X-Plane."],
    ["flying, watched", true, true, "You are flying it. When you are parked and shut down, close X-Plane: the app uploads the aircraft by itself."],
    ["not flying, nothing watching", false, false, "Start X-Plane, load N650DM and fly. The app watches X-Plane and uploads the aircraft when you close it parked. The app is not watching X-Plane now: press Start the watch again on the card above."],
  ])("the fly step %s", (_name, flying, watching, text) => {
    const steps = flightSteps(booking({ signed: true, flying }), "me", "N650DM", none, onPc({ watching }), null, NOW)!;
    expect(steps.find((s) => s.key === "fly")!.text).toBe(text);
  });

  it.each([
    ["numbers", true, "done", "The platform's entry carries numbers only, no files: N650KE flies with the files already on this PC"],
    ["numbers", false, "now", "is not in your X-Plane"],
    ["none", true, "done", "N650KE has no entry on the platform yet: it flies with the files already on this PC, and your first return from here writes its first entry."],
    ["none", false, "now", "N650KE has no entry on the platform yet and is not in your X-Plane"],
    ["files", true, "now", "Not in X-Plane yet: close X-Plane and press Book the aircraft on the card above to install it."],
  ] as const)("the platform's entry %s, the folder here %s", (entry, onMachine, state, words) => {
    const step = flightSteps(booking(), "me", "N650KE", none, onPc({ installed: null, onMachine }), null, NOW, entry)![1]!;
    expect(step.state).toBe(state);
    expect(step.text).toContain(words);
  });

  // The first booking of an airframe with no entry on the platform, its folder on this PC: one step
  // is "now" (the pre-flight), before the session starts and while it runs.
  it.each([
    ["before the session", onPc({ installed: null, watching: false })],
    ["while the session runs", onPc({ installed: null, watching: true })],
  ])("no entry on the platform, %s", (_name, pc) => {
    const steps = flightSteps(booking(), "me", "N650DM", none, pc, null, NOW, "none");
    expect(states(steps)).toBe("done done now later later later");
    expect(steps![1]!.text).not.toContain("Book the aircraft");
  });

  it.each([
    [undefined, "files"],
    [{}, "none"],
    [{ latest_version: null }, "none"],
    [{ latest_version: { sha256: "" } }, "numbers"],
    [{ latest_version: { sha256: "ab12" } }, "files"],
  ] as const)("the platform's entry of %o is %s", (detail, entry) => {
    expect(platformEntry(detail)).toBe(entry);
  });
});

describe("after the return", () => {
  const last = { pilotId: "me", at: "2026-12-15T17:30:00Z", seq: 14 };
  it.each([
    ["no hand-over yet", null, "done done done done done now"],
    ["one written before the return", "2026-12-15T17:00:00Z", "done done done done done now"],
    ["one written after the return", "2026-12-15T17:45:00Z", null],
    // Compared as texts, "…+01:00" sorts after "…Z"; as instants it is half an hour before the return.
    ["one written before the return in another zone", "2026-12-15T18:00:00+01:00", "done done done done done now"],
    ["one written after the return in another zone", "2026-12-15T19:00:00+01:00", null],
  ])("%s", (_name, handoverAt, expected) => {
    expect(states(flightSteps(null, "me", "N650KE", last, null, handoverAt, NOW))).toBe(expected);
  });

  it("says the entry and hides for anyone else", () => {
    expect(flightSteps(null, "me", "N650KE", last, null, null, NOW)![4]!.text).toMatch(/^Uploaded .+, entry 14\. The aircraft is available to the others\.$/);
    expect(flightSteps(null, "other", "N650KE", last, null, null, NOW)).toBeNull();
    expect(flightSteps(booking({ holder: { id: "olga" } }), "me", "N650KE", last, null, null, NOW)).toBeNull();
  });

  it.each([
    [null, "2026-12-15T17:30:00Z", false],
    ["2026-12-15T17:30:00Z", "2026-12-15T17:30:00Z", true],
    ["2026-12-15T17:30:00.500Z", "2026-12-15T17:30:00Z", true],
    ["not a time", "2026-12-15T17:30:00Z", false],
  ])("written %s for a return at %s", (written, returned, yes) => {
    expect(handoverWritten(written, returned)).toBe(yes);
  });
});
