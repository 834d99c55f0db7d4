// How the last session ended, when it ended in a failure: the This PC page shows the failure's
// sentence beside the session's events, so that a session the program lost (a flight lost with
// the simulator, a platform that refused the return) never reads as one the pilot stopped.
import type { SessionMessage } from "../host/types";

export interface SessionFailure {
  hs_uuid: string;
  error: string;
  held: boolean;
}

/** The failure the latest session ended with, while no session runs; null otherwise. */
export function lastFailure(messages: readonly SessionMessage[], running: boolean): SessionFailure | null {
  if (running) return null;
  for (const m of [...messages].reverse()) {
    if (m.kind === "failed") return { hs_uuid: m.hs_uuid, error: m.error, held: m.held };
    if (m.kind === "done" || m.kind === "stopped" || m.kind === "started" || m.kind === "watch_started") return null;
  }
  return null;
}

/** The line above the events: "The session ended without your stop: {error}". */
export function failureLine(failure: SessionFailure): string {
  return `The session ended without your stop: ${failure.error}`;
}
