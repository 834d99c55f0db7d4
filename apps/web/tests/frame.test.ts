import { describe, expect, it } from "vitest";
import { updateAvailableText } from "../src/components/HostBanners";
import { doneParagraph, heldReason, regOf } from "../src/lib/afterReturn";
import { crumbs, livePill, railActive, welcomeGateSends } from "../src/lib/frame";
import { inviteCode, installedNote, pluginCheckNote, setUpState } from "../src/lib/setup";

describe("crumbs", () => {
  const labels = (path: string, records = {}) => crumbs(path, records).map((c) => c.label);
  it.each([
    ["/", [], ["Fleet"]],
    ["/airframes/af-1/schedule", [{ reg: "N650KE" }], ["Fleet", "N650KE"]],
    ["/airframes/af-1/ledger", [{}], ["Fleet", "Airframe", "Logbook"]],
    ["/airframes/af-1/flights/f-1", [{ reg: "N650KE", flight: { takeoff_icao: "KBOS", landing_icao: null } }], ["Fleet", "N650KE", "Logbook", "KBOS to ----"]],
    ["/airframes/af-1/flights/f-1", [{ reg: "N650KE" }], ["Fleet", "N650KE", "Logbook", "Flight"]],
    ["/airframes/", [], ["Marketplace"]],
    ["/setup", [], ["This PC", "Set up"]],
    ["/pc/returns", [], ["This PC", "Returns"]],
    ["/guide/more", [], ["Getting started"]],
    ["/schedule", [], []],
    ["/welcome", [], []],
  ] as const)("%s", (path, records, expected) => {
    expect(labels(path, records[0])).toEqual(expected);
  });
  it("links every crumb but the last, the flight's logbook to the airframe's", () => {
    expect(crumbs("/airframes/af-1/flights/f-1").map((c) => c.to)).toEqual(["/", "/airframes/af-1", "/airframes/af-1/ledger", undefined]);
  });
});

describe("the live pill", () => {
  const flying = (reg: string, onGround?: boolean) => ({ reg, lease: { flying: true, holder: { name: "Kim" }, position: onGround === undefined ? null : { on_ground: onGround } } });
  it.each([
    [[], null],
    [[{ reg: "N1", lease: { flying: false } }], null],
    [[flying("N1", false)], "N1 in the air"],
    [[flying("N1", true)], "N1 being flown"],
    [[flying("N1")], "N1 being flown"],
    [[flying("N1", false), flying("N2", true)], "2 being flown"],
  ] as const)("%o", (items, text) => {
    expect(livePill(items as never)?.text ?? null).toBe(text);
  });
  it("names each holder in its title", () => {
    expect(livePill([flying("N1", false), flying("N2", true)])?.title).toBe("N1, Kim; N2, Kim");
  });
});

describe("the welcome gate", () => {
  it.each([
    [true, null, "/airframes", true],
    [true, null, "/guide", false],
    [true, null, "/privacy", false],
    [true, null, "/welcome", false],
    [true, "2026-11-02T19:04:00Z", "/airframes", false],
    [false, null, "/airframes", false],
  ] as const)("signed in %s, welcomed %s, on %s", (signedIn, at, path, sends) => {
    expect(welcomeGateSends(signedIn, at, path)).toBe(sends);
  });
});

describe("the set-up", () => {
  const info = { plugin_installed: true, plugin_current: null, airframes_dir: "/x" };
  const row = (over: object) => ({ classification: "personal" as const, on_machine: true, local: null, ...over });
  it.each([
    ["a lease with the files here", [row({ local: { lease: { id: "l" }, last_checkin_seq: null } })], 1],
    ["a lease with the files elsewhere", [row({ on_machine: false, local: { lease: { id: "l" }, last_checkin_seq: null } })], 0],
    ["a return from here", [row({ local: { lease: null, last_checkin_seq: 3 } })], 1],
    ["nothing", [row({})], 0],
  ])("flown: %s", (_name, rows, flown) => {
    expect(setUpState(info, rows, true).flown).toBe(flown);
  });
  it("counts the plugin done while its currency is unknown, not when it is behind", () => {
    expect(setUpState(info, [], true).done).toBe(3);
    expect(setUpState({ ...info, plugin_current: false }, [], true).done).toBe(2);
    const all = setUpState(info, [row({ classification: "shared_by_me", local: { lease: null, last_checkin_seq: 1 } })], true);
    expect([all.done, all.finished]).toEqual([5, true]);
  });
  it.each([
    ["https://corvane.app/invites/Ab_c-9?from=mail", "Ab_c-9"],
    ["abcde", null],
    ["abcdef", "abcdef"],
    ["not a code!", null],
  ])("the invite code of %s", (text, code) => {
    expect(inviteCode(text)).toBe(code);
  });
  it.each([
    [[], "Installed into 0 X-Plane installations."],
    [["/xp12"], "Installed into 1 X-Plane installation: /xp12."],
    [["/a", "/b"], "Installed into 2 X-Plane installations: /a, /b."],
  ])("install note %o", (list, note) => {
    expect(installedNote(list)).toBe(note);
  });
  it.each([
    [{ error: "offline", current: null, ready: null }, "The platform could not be read: offline"],
    [{ error: null, current: false, ready: "1.5.0" }, "A newer plugin (1.5.0) is ready: press Install the plugin with X-Plane closed."],
    [{ error: null, current: true, ready: "1.5.0" }, "The plugin in X-Plane is the newest released (1.5.0)."],
  ])("check note %o", (check, note) => {
    expect(pluginCheckNote(check)).toBe(note);
  });
});

describe("the after-return note", () => {
  const outcome = { entry: 14, flights_added: 2, flights_attributed: 1, recordings_read: 1, files: 12, still_yours: false };
  it("reads the outcome as one sentence", () => {
    expect(doneParagraph(outcome, "f-1", null)).toBe(
      "Tech log entry 14, 2 new flights (1 yours), 1 recording of the aircraft read, 12 files sent; the aircraft is available again. This is the flight of the session, with its details.",
    );
    expect(doneParagraph({ ...outcome, flights_added: 0, recordings_read: 0, files: 0, still_yours: true }, null, null)).toBe(
      "Tech log entry 14, no new flight, the numbers only, no files; the aircraft is still yours. No flight was added by this session: the logbook is as it was.",
    );
  });
  it.each([
    ["The lease is No Longer Yours", "The aircraft was no longer yours"],
    ["the platform did not answer", "The platform could not take the return now"],
  ])("held because %s", (error, start) => {
    expect(heldReason(error).startsWith(start)).toBe(true);
  });
  it.each([
    ["Returned N650KE: 2 flights", "N650KE"],
    ["Returned C-GOPS: done", "C-GOPS"],
    ["Nothing returned", null],
  ])("the registration of %s", (summary, reg) => {
    expect(regOf(summary)).toBe(reg);
  });
});

describe("the update notice", () => {
  const compat = { platform: "1", companion_min: null, plugin_min: null, companion_ok: true, companion_current: true, companion_latest: "0.4.2", plugin_latest: null, checked_at: 1 };
  it.each([
    ["the platform not asked", null, null, null],
    ["nothing newer", compat, null, null],
    ["newer but unnamed", { ...compat, companion_current: false, companion_latest: null }, null, null],
    ["the plugin behind only", compat, { found: "1.3.0", latest: "1.4.0" }, "The plugin in X-Plane is 1.3.0; 1.4.0 is out. Update before booking"],
    ["a newer companion", { ...compat, companion_current: false, companion_latest: "0.5.0" }, null, "The companion 0.5.0 is out; this one is 0.4.2. Update before booking"],
  ])("%s", (_name, c, behind, start) => {
    const text = updateAvailableText({ version: "0.4.2", compat: c, plugin_behind: behind });
    if (start === null) expect(text).toBeNull();
    else expect(text?.startsWith(start)).toBe(true);
  });
});

describe("the rail's active link", () => {
  // Each path's one active link, the place its crumbs name.
  it.each([
    ["/", "fleet"],
    ["/airframes/af-1", "fleet"],
    ["/airframes/af-1/ledger", "fleet"],
    ["/airframes/af-1/flights/f-1", "fleet"],
    ["/airframes", "marketplace"],
    ["/airframes/", "marketplace"],
    ["/logbook", "logbook"],
    ["/schedule", "schedule"],
    ["/transfers", "transfers"],
    ["/setup", "setup"],
    ["/pc", "pc"],
    ["/pc/returns", "pc"],
    ["/admin", "admin"],
    ["/settings", "settings"],
    ["/settingsx", null],
    ["/account", null],
  ] as const)("%s: %s", (path, place) => {
    const links = ["fleet", "logbook", "schedule", "marketplace", "transfers", "setup", "pc", "admin", "settings"] as const;
    expect(links.filter((l) => railActive(l, path))).toEqual(place ? [place] : []);
  });
});
