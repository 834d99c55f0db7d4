import { describe, expect, it } from "vitest";
import type { CheckoutOutcome, InstallOutcome, LiveryOutcome } from "../src/host/types";
import { inLocale } from "./support/locale";

// The clock times follow the reader's locale: these tests read them as a British reader does.
const {
  bookedLine, checkinLine, checkoutLine, formatBytes, inProgressLine, installLine, leaseLine, liveryLine, localClock,
  sessionLine, transferLine, watchLine,
} = await inLocale("en-GB", () => import("../src/host/lines"));

// The tests run in Europe/Berlin: 10:00 UTC is 12:00 there in summer, 11:00 in winter.
const NOW = new Date("2026-07-01T10:00:00Z");

describe("sizes and times", () => {
  it.each([
    [0, "0 B"], [512, "512 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"], [1_048_576, "1.0 MB"],
    [48 * 1_048_576, "48.0 MB"], [5 * 1024 ** 3, "5120.0 MB"],
  ])("formatBytes(%s) is %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it("localClock shows the time alone today and the day before it on another day", () => {
    expect(localClock("2026-07-01T15:30:00Z", NOW)).toBe("17:30");
    expect(localClock("2026-07-01T20:34:00Z", NOW)).toBe("22:34");
    expect(localClock("2026-07-02T15:30:00Z", NOW)).toBe("Thu 2 Jul 17:30");
    expect(localClock("whenever", NOW)).toBe("whenever");
  });

  // Two-digit hours and minutes, in the form the reader's locale gives them, the day's words too.
  it.each([
    ["en-US", "06:34 PM", "Thu, Jul 2 05:30 PM"],
    ["de-DE", "18:34", "Do., 2. Juli 17:30"],
    ["en-GB", "18:34", "Thu 2 Jul 17:30"],
  ])("localClock in the locale %s", async (locale, today, tomorrow) => {
    const lines = await inLocale(locale, () => import("../src/host/lines"));
    expect(lines.localClock("2026-07-01T16:34:00Z", NOW)).toBe(today);
    expect(lines.localClock("2026-07-02T15:30:00Z", NOW)).toBe(tomorrow);
  });

  it("localClock follows the reader's zone, not UTC", () => {
    // 22:30 UTC on 1 July is 00:30 on 2 July in Berlin: another day there.
    expect(localClock("2026-07-01T22:30:00Z", NOW)).toMatch(/Thu/);
  });

  it("leaseLine names the end of a lease held on this PC, and nothing otherwise", () => {
    const lease = { id: "l", token: 1, acquired_at: "", expires_at: "2026-07-01T15:30:00Z", max_until: "", base_version_id: null };
    expect(leaseLine({ local: { lease } as never }, NOW)).toBe("yours until 17:30");
    expect(leaseLine({ local: null }, NOW)).toBe("");
  });

  it.each([
    [{ hs_uuid: "u", what: "package", direction: "download", done: 12.3 * 1_048_576, total: 48 * 1_048_576 }, "Downloading the package, 12.3 MB of 48.0 MB"],
    [{ hs_uuid: "u", what: "livery", direction: "upload", done: 0, total: 2048 }, "Uploading the livery, 0 B of 2.0 KB"],
  ] as const)("transferLine %o", (t, line) => expect(transferLine(t)).toBe(line));

  it("inProgressLine rounds the seconds up and says when the end has passed", () => {
    expect(inProgressLine({ action: "clean_cabin", completes_at: "2026-07-01T10:00:11.2Z" }, NOW)).toBe(
      "Cabin cleaning under way, done in 12 s",
    );
    expect(inProgressLine({ action: "clean_cabin", completes_at: "2026-07-01T09:00:00Z" }, NOW)).toBe(
      "Cabin cleaning under way, done any moment now",
    );
    expect(inProgressLine({ action: "overhaul_gear", completes_at: "2026-07-01T10:10:00Z" }, NOW)).toBe(
      "Landing gear overhaul under way, done in 600 s",
    );
  });
});

describe("check-out outcomes", () => {
  it.each<[InstallOutcome, string]>([
    [{ action: "lease_only" }, "the aircraft is yours, the files untouched (read-only mode)"],
    [{ action: "metadata_only", version: { seq: 4, bytes: 0 }, last_used: true }, "entry 4 carries numbers only, no files; the local files stay, selected first"],
    [{ action: "already_installed", version: { seq: 4, bytes: 9 } }, "entry 4 already installed"],
    [{ action: "installed", version: { seq: 7, bytes: 0 }, files: 120 }, "entry 7 installed (120 files); the files that were here are kept as a backup"],
    [{ action: "installed", version: { seq: 7, bytes: 1536 }, files: 3 }, "entry 7 installed (3 files, 1.5 KB); the files that were here are kept as a backup"],
  ])("installLine %o", (install, line) => expect(installLine(install)).toBe(line));

  it.each<[LiveryOutcome | undefined, string]>([
    [undefined, ""],
    [{ action: "none" }, ""],
    [{ action: "present", name: "Red" }, '; livery "Red" already here'],
    [{ action: "left_out", name: "Red" }, '; livery "Red" left out (your setting: Install the liveries owners offer)'],
    [{ action: "blocked", name: "Red" }, '; livery "Red" waits for X-Plane to be closed'],
    [{ action: "failed", error: "disk full" }, "; livery not installed: disk full"],
    [{ action: "failed", name: "Red", error: "disk full" }, '; livery "Red" not installed: disk full'],
    [{ action: "installed", name: "Red", files: 2, bytes: 2048 }, '; livery "Red" installed (2 files, 2.0 KB)'],
  ])("liveryLine %o", (livery, line) => expect(liveryLine(livery)).toBe(line));

  it("bookedLine and checkoutLine join the lease, the install and the livery", () => {
    const outcome: CheckoutOutcome = {
      lease: { expires_at: "2026-07-01T15:30:00Z" },
      install: { action: "already_installed", version: { seq: 2, bytes: 1 } },
      livery: { action: "present", name: "Red" },
    };
    const booked = `Yours until 17:30: entry 2 already installed; livery "Red" already here`;
    expect(bookedLine(outcome, NOW)).toBe(booked);
    expect(checkoutLine(outcome, NOW)).toBe(
      `${booked}. Start X-Plane and fly; Corvane will upload the aircraft when you close X-Plane parked.`,
    );
  });
});

describe("event lines", () => {
  it.each([
    [{ type: "lease_acquired", data: { expires_at: "T1" } }, "the aircraft is yours until T1"],
    [{ type: "offline", data: { error: "timeout", expires_at: "T1" } }, "offline (timeout); the aircraft stays yours until T1, trying again"],
    [{ type: "waiting_quiet", data: { seconds_left: 9 } }, "9 s of quiet to go"],
    [{ type: "plugin", data: { linked: false } }, "the Tandemwing plugin is not reachable; the cockpit does not show the aircraft as yours"],
    [{ type: "plugin_behind", data: { found: "1.2.0", latest: "1.3.0" } }, "the plugin in X-Plane is 1.2.0; 1.3.0 is out: install the newest plugin zip with X-Plane closed"],
    [{ type: "checkin", data: { type: "packed", data: { files: 3, bytes: 1024 } } }, "packed 3 files (1.0 KB)"],
    [{ type: "maintenance_started", data: { action: "clean_cabin", completes_at: "T2" } }, "cabin cleaning started, done at T2; the aircraft is not to be flown meanwhile"],
    [{ type: "maintenance_refused", data: { action: "wash_exterior", error: "raining" } }, "exterior wash refused: raining"],
    [{ type: "cockpit_shared", data: {} }, "the shared cockpit's key shared with the members: they see it on the airframe's page"],
    [{ type: "cockpit_shared", data: { name: "Ana" } }, "the shared cockpit's key shared with the members (host Ana): they see it on the airframe's page"],
    [{ type: "crew", data: { role: 1, pilot_seat: 1, guest: true } }, "in the shared cockpit as pilot in the right seat (a guest: the host's app records the flight)"],
    [{ type: "crew", data: { role: 2, pilot_seat: 0, guest: false } }, "in the shared cockpit as captain in the left seat (the host)"],
    [{ type: "live_published", data: null }, "live_published"],
  ])("sessionLine %o", (event, line) => expect(sessionLine(event)).toBe(line));

  // The program's times stand in the session's lines as it sent them, whatever the reader's clock.
  it.each([
    [{ type: "lease_acquired", data: { expires_at: "2026-07-01T15:30:00Z" } }, "the aircraft is yours until 2026-07-01T15:30:00Z"],
    [{ type: "heartbeat", data: { expires_at: "2026-07-01T15:30:00Z" } }, "heartbeat: yours until 2026-07-01T15:30:00Z"],
    [{ type: "offline", data: { error: "timeout", expires_at: "2026-07-01T17:30:00Z" } }, "offline (timeout); the aircraft stays yours until 2026-07-01T17:30:00Z, trying again"],
    [{ type: "maintenance_started", data: { action: "clean_cabin", completes_at: "2026-07-01T10:04:00Z" } }, "cabin cleaning started, done at 2026-07-01T10:04:00Z; the aircraft is not to be flown meanwhile"],
  ])("sessionLine of a real time %o", (event, line) => expect(sessionLine(event)).toBe(line));

  it("watchLine of the holder's booking end is the program's time", () => {
    expect(watchLine({ type: "holder", data: { name: "Ana", expires_at: "2026-07-01T15:30:00Z" } })).toBe(
      "watching Ana's flight (the aircraft is theirs until 2026-07-01T15:30:00Z)",
    );
  });

  it.each([
    [{ type: "holder", data: { name: "", handle: "ana", expires_at: "T1" } }, "watching ana's flight (the aircraft is theirs until T1)"],
    [{ type: "install", data: { action: "already_installed", version: { seq: 5, bytes: 0 } } }, "their state here: entry 5 already installed"],
    [{ type: "livery", data: { action: "none" } }, "their livery: nothing to install"],
    [{ type: "livery", data: { action: "installed", name: "Red", files: 1, bytes: 10 } }, 'their livery "Red" installed (1 files, 10 B)'],
    [{ type: "live", data: { windshield_bugs: 0.125, cabin_dirt: 0.5, seq: 4 } }, "live: windshield 13%, cabin 50% (update 4)"],
    [{ type: "plugin", data: { linked: true } }, "the live dirt is shown in the cockpit"],
    [{ type: "something_new" }, "something_new"],
  ])("watchLine %o", (event, line) => expect(watchLine(event)).toBe(line));

  it.each([
    [{ type: "resuming", data: { path: "/o/1", uploaded: true } }, "resuming the return waiting in /o/1 (already uploaded)"],
    [{ type: "entry_replaced", data: { path: "/o/2" } }, "the files changed since the last attempt; kept aside in /o/2, packing again"],
    [{ type: "warning", data: "clock skew" }, "warning: clock skew"],
    [{ type: "uploading", data: { bytes: 2048, attempt: 2 } }, "uploading 2.0 KB (attempt 2)"],
    [{ type: "retrying", data: { error: "503", wait: { secs: 30, nanos: 0 } } }, "no answer (503); trying again in 30 s"],
    [{ type: "retrying", data: { error: "503" } }, "no answer (503); trying again in 0 s"],
    [{ type: "committing" }, "committing"],
  ])("checkinLine %o", (event, line) => expect(checkinLine(event)).toBe(line));
});
