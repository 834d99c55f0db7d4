import { describe, expect, it } from "vitest";
import { builtSystems, notYetLine } from "../src/components/GetTheApp";
import { transferPercent } from "../src/components/TransferBar";
import type { Compat } from "../src/host/types";
import { companionFact, conflictLine, folderFact, messageLine, newerOut, outboxLine, pluginFact } from "../src/lib/thisPc";

const compat = (over: Partial<Compat> = {}): Compat => ({
  platform: "1.0.0", companion_min: "0.3.0", plugin_min: "1.2.0", companion_ok: true, companion_current: true,
  companion_latest: "0.4.2", plugin_latest: "1.4.0", checked_at: 1, ...over,
});

describe("the facts of this PC", () => {
  it.each([
    [{ airframes_dir: "/x/airframes", airframes_dir_error: null }, 3, "/x/airframes (3 airframes)", "ok"],
    [{ airframes_dir: null, airframes_dir_error: "no X-Plane 12 installation found" }, 0, "not found", "warn"],
  ] as const)("folder %o", (info, rows, value, tone) => {
    expect(folderFact(info, rows)).toMatchObject({ value, tone });
  });

  it.each([
    [{ plugin_installed: null, plugin_current: null, plugin_ready: null, plugin_behind: null }, "unknown yet", "plain"],
    [{ plugin_installed: false, plugin_current: null, plugin_ready: null, plugin_behind: null }, "not found", "warn"],
    [{ plugin_installed: true, plugin_current: false, plugin_ready: "1.4.0", plugin_behind: null }, "installed, older than the newest released (1.4.0)", "warn"],
    [{ plugin_installed: true, plugin_current: null, plugin_ready: null, plugin_behind: { found: "1.3.0", latest: "1.4.0" } }, "installed, 1.3.0 in the cockpit while 1.4.0 is released", "warn"],
    [{ plugin_installed: true, plugin_current: true, plugin_ready: "1.4.0", plugin_behind: null }, "installed", "ok"],
  ] as const)("plugin %o", (info, value, tone) => {
    expect(pluginFact(info)).toMatchObject({ value, tone });
  });

  it.each([
    [null, "0.4.2, the platform not asked yet", "plain", "The platform says"],
    [compat({ companion_ok: false }), "0.4.2, older than the platform takes", "warn", "The platform takes companion 0.3.0 and plugin 1.2.0 or newer. Update from Settings"],
    [compat({ companion_current: false, companion_latest: "0.5.0" }), "0.4.2, 0.5.0 is out", "plain", "The platform takes companion 0.3.0 and plugin 1.2.0 or newer. Settings, Check for updates"],
    [compat({ companion_current: false, companion_latest: null }), "0.4.2, the newest", "ok", "The platform takes"],
    [compat({ companion_min: null, plugin_min: null }), "0.4.2, the newest", "ok", "The platform takes companion any and plugin any or newer."],
  ])("companion with %o", (c, value, tone, note) => {
    const fact = companionFact({ version: "0.4.2", compat: c });
    expect(fact).toMatchObject({ value, tone });
    expect(fact.note.startsWith(note)).toBe(true);
  });

  it("names a newer companion beside the version only while this one is still taken", () => {
    expect(newerOut({ version: "0.4.2", compat: compat({ companion_current: false, companion_latest: "0.5.0" }) })).toBe(" (0.5.0 out)");
    expect(newerOut({ version: "0.4.2", compat: compat({ companion_ok: false, companion_current: false, companion_latest: "0.5.0" }) })).toBeNull();
  });
});

describe("the session's lines", () => {
  it.each([
    [{ kind: "started", hs_uuid: "u", reg: "N650KE" }, "session started on N650KE"],
    [{ kind: "done", hs_uuid: "u", summary: "Returned N650KE: 2 flights" }, "Returned N650KE: 2 flights"],
    [{ kind: "failed", hs_uuid: "u", error: "the lease ended", held: true }, "ended: the lease ended"],
    [{ kind: "stopped", hs_uuid: "u" }, "stopped by you"],
    [{ kind: "watch_started", hs_uuid: "u", reg: "C-GOPS" }, "watching the flight of C-GOPS"],
  ] as const)("%o", (message, line) => {
    expect(messageLine(message)).toBe(line);
  });
});

describe("a return waiting", () => {
  const row = { path: "/p", id: "e1", hs_uuid: "u", reg: "N650KE", platform_id: "af", created_at: "2026-12-14T21:00:38Z", last_error: null };
  // `uploaded` as the program writes it: the upload's record once the package is in storage,
  // null (or the key left out) until then.
  it.each([
    [{ ...row, attempts: 0, files: 3, bytes: 500, uploaded: { s3_key: "airframes/af/versions/e1.tdwpkg", at: "2026-12-14T21:01:00Z" } }, "3 files, 500 B, packed 2026-12-14T21:00:38Z, uploaded"],
    [{ ...row, attempts: 4, files: 3, bytes: 3 * 1_048_576, uploaded: null }, "3 files, 3.0 MB, packed 2026-12-14T21:00:38Z, not uploaded, 4 attempts"],
    [{ ...row, attempts: 1, files: 3, bytes: 500 }, "3 files, 500 B, packed 2026-12-14T21:00:38Z, not uploaded, 1 attempts"],
  ])("%o", (r, line) => {
    expect(outboxLine(r)).toBe(line);
  });
  it.each([
    [{ reason: "no longer yours", conflict_id: "c-9" }, "no longer yours, kept on the platform as c-9"],
    [{ reason: "no longer yours", conflict_id: null }, "no longer yours, local copy only"],
    [{ reason: "booking_lost", conflict_id: null }, "the booking was lost during this flight: the flight is kept on this PC only and was not returned"],
  ])("conflict %o", (c, line) => {
    expect(conflictLine(c)).toBe(line);
  });
  it.each([
    ["could not tell whether entry 12 is this flight", "could not tell whether entry 12 is this flight: the flight is kept on this PC only, for the owner to accept or drop"],
    [null, "could not tell whether the platform holds this flight: the flight is kept on this PC only, for the owner to accept or drop"],
  ])("a flight nobody can tell to be on the platform, %o", (lastError, line) => {
    expect(conflictLine({ reason: "unsure", conflict_id: null }, lastError)).toBe(line);
  });
});

describe("the download card and the transfer bar", () => {
  it.each([
    [["windows", "linux"], "macos", "Not out for macOS yet. It is on its way; Windows and Linux have it today."],
    [["linux"], "windows", "Not out for Windows yet. It is on its way; Linux has it today."],
    [[], "linux", "Not out for Linux yet. It is on its way."],
  ] as const)("built %o, %s", (built, system, line) => {
    expect(notYetLine(system, builtSystems(built)!)).toBe(line);
  });
  it("offers every system when the pointer names none", () => {
    expect(builtSystems(undefined)).toBeNull();
    expect(builtSystems(["linux", "windows", "macos"])).toEqual(["windows", "macos", "linux"]);
  });
  it.each([
    [0, 0, 0], [1, 3, 33], [2, 3, 67], [5, 4, 100],
  ])("%i of %i is %i%%", (done, total, percent) => {
    expect(transferPercent({ done, total })).toBe(percent);
  });
});
