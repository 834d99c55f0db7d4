import { describe, expect, it } from "vitest";
import type { SessionMessage } from "../src/host/types";
import { failureLine, lastFailure } from "../src/lib/sessionEnd";

const LOST =
  "the simulator lost N650KE in flight and did not come back within 15 minutes: the booking was closed and the aircraft stands as before it; nothing of the flight was written";
const started: SessionMessage = { kind: "started", hs_uuid: "u", reg: "N650KE" };
const event: SessionMessage = { kind: "event", hs_uuid: "u", event: { type: "heartbeat" } };
const failed: SessionMessage = { kind: "failed", hs_uuid: "u", error: LOST, held: false };

describe("the end of the last session", () => {
  it.each([
    ["a failure, then nothing more", [started, event, failed], false, LOST],
    ["a failure while a new session runs", [started, failed], true, null],
    ["a failure, then a new session", [started, failed, started], false, null],
    ["a stop", [started, { kind: "stopped", hs_uuid: "u" }], false, null],
    ["a return", [started, { kind: "done", hs_uuid: "u", summary: "Returned N650KE" }], false, null],
    ["nothing yet", [], false, null],
  ] as const)("%s", (_name, messages, running, error) => {
    const got = lastFailure(messages as readonly SessionMessage[], running);
    expect(got?.error ?? null).toBe(error);
  });

  it("says that the pilot did not stop it, with the program's sentence", () => {
    expect(failureLine({ hs_uuid: "u", error: LOST, held: false })).toBe(`The session ended without your stop: ${LOST}`);
  });
});
