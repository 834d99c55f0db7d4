// The five steps of a first evening on this PC, ticked from what the program sees.
import type { AppInfo, StatusRow } from "../host/types";

export interface SetUpState {
  signedIn: boolean;
  plugin: boolean | null;
  folder: boolean;
  shared: number;
  flown: number;
  done: number;
  total: number;
  finished: boolean;
}

type SetUpInfo = Pick<AppInfo, "plugin_installed" | "plugin_current" | "airframes_dir">;
type SetUpRow = Pick<StatusRow, "classification" | "on_machine"> & { local: { lease: unknown; last_checkin_seq: number | null } | null };

export function setUpState(info: SetUpInfo, rows: readonly SetUpRow[], signedIn: boolean): SetUpState {
  const shared = rows.filter((r) => r.classification === "shared_by_me" || r.classification === "shared_with_me").length;
  // A watched flight holds no lease here, and a booking whose files are elsewhere does not count.
  const flown = rows.filter((r) => (r.local?.lease && r.on_machine) || (r.local?.last_checkin_seq ?? 0) !== 0).length;
  const steps = [
    signedIn,
    info.plugin_installed === true && info.plugin_current !== false,
    info.airframes_dir !== null,
    shared > 0,
    flown > 0,
  ];
  const done = steps.filter(Boolean).length;
  return { signedIn, plugin: info.plugin_installed, folder: info.airframes_dir !== null, shared, flown, done, total: 5, finished: done === 5 };
}

/** The invitation code in a pasted link or a bare code; null when there is none. */
export function inviteCode(text: string): string | null {
  const t = text.trim();
  const after = /invites\/([A-Za-z0-9_-]+)/.exec(t);
  if (after) return after[1]!;
  return /^[A-Za-z0-9_-]{6,}$/.test(t) ? t : null;
}

export function installedNote(installed: readonly string[]): string {
  const word = installed.length === 1 ? "installation" : "installations";
  return `Installed into ${installed.length} X-Plane ${word}${installed.length > 0 ? `: ${installed.join(", ")}` : ""}.`;
}

export function pluginCheckNote(check: { error: string | null; current: boolean | null; ready: string | null }): string {
  if (check.error) return `The platform could not be read: ${check.error}`;
  if (check.current === false) return `A newer plugin (${check.ready}) is ready: press Install the plugin with X-Plane closed.`;
  return `The plugin in X-Plane is the newest released${check.ready ? ` (${check.ready})` : ""}.`;
}
