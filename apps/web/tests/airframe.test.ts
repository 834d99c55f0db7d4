import { describe, expect, it } from "vitest";
import type { AirframeDetail, MaintenancePage, TechLogEntry } from "@tdw/api-client";
import { ApiError } from "../src/api";
import {
  adminSearch, counterText, entryOutcome, factsLine, figureLines, inviteLink, joinChoiceInput, nextDueText, openText, preflightLines,
  settingsBody, withoutSecret, type SettingsForm,
} from "../src/lib/airframe";
import { packageSize } from "../src/routes/airframes.$id.history";
import { marketSearch } from "../src/routes/airframes.index";

const NOW = Date.parse("2026-12-15T12:00:00Z");

function airframe(over: Partial<AirframeDetail> = {}): AirframeDetail {
  return {
    id: "af-1", identity: { hs_uuid: "h", reg: "N651EC", msn: 6201, cl650_version: "1.8.2", selcal: "", livery: "" },
    visibility: "public", join_policy: "open", owner: { id: "m-1", handle: "kim", name: "Kim" } as AirframeDetail["owner"],
    ledger: { latest_seq: 3, condition: { profile: "realistic", level_windshield: 2, level_exterior: 2, level_cabin: 2, level_cockpit: 0 } as never },
    updated_at: "2026-12-15T00:00:00Z", ...over,
  };
}

describe("the header's facts", () => {
  it.each([
    [{ lat: 46.5, lon: 9.9, icao: null, name: null }, "at a field off the airports"],
    [{ lat: 46.5, lon: 9.9, icao: null, name: "Samedan" }, "at Samedan"],
    [{ lat: 46.5, lon: 9.9, icao: "LSZS", name: null }, "at LSZS"],
  ])("a location %j reads %s", (location, words) => {
    expect(factsLine(airframe({ location, members: [{ id: "m-1", role: "owner" }] }), true)).toBe(
      `Challenger 650 · MSN 6201 · Default livery · aircraft 1.8.2 · owned by you · ${words} · 1 member`,
    );
  });

  it("names SELCAL, livery and the owner of someone else's airframe", () => {
    const a = airframe({ identity: { hs_uuid: "h", reg: "N1", msn: 1, cl650_version: "1.8", selcal: "AB-CD", livery: "Swiss" } });
    expect(factsLine(a, false)).toBe("Challenger 650 · MSN 1 · SELCAL AB-CD · Swiss · aircraft 1.8 · owned by Kim");
  });
});

describe("search values", () => {
  it.each([[true, true], ["true", true], [1, true], ["1", true], ["yes", undefined], [0, undefined], [undefined, undefined]])("admin %j gives %j", (value, view) => {
    expect(adminSearch(value)).toBe(view);
  });

  it.each([
    [{ continent: "eu" }, { continent: "EU", sort: "updated", joined: "exclude" }],
    [{ continent: "XX", sort: "name", joined: 1 }, { continent: "", sort: "updated", joined: "exclude" }],
    [{ scope: "mine", joined: "include", sort: "hours", q: "kilo" }, { continent: "", sort: "hours", joined: "include", q: "kilo" }],
  ])("the marketplace reads %j", (search, expected) => {
    expect(marketSearch(search)).toMatchObject({ scope: "public", q: "", ...expected });
  });
});

describe("invite links and sharing", () => {
  it("puts exactly one slash before invites", () => {
    expect(inviteLink("https://corvane.example///", "abc")).toBe("https://corvane.example/invites/abc");
    expect(inviteLink("", "abc")).toBe("/invites/abc");
  });
  it("keeps the first sharing to oneself", () => {
    expect(joinChoiceInput("mine")).toEqual({ visibility: "hidden", join_policy: "invite" });
    expect(joinChoiceInput("request")).toEqual({ visibility: "public", join_policy: "request" });
  });
});

describe("the pre-flight's summary", () => {
  const page = (o: Partial<NonNullable<MaintenancePage["overview"]>>): MaintenancePage => ({
    overview: { open_inspections: 0, open_warnings: 0, deferred: 0, overdue_deferrals: 0, open_faults: 0, ...o },
  });
  const line = (key: string, ...args: Parameters<typeof preflightLines>) => preflightLines(...args).find((l) => l.key === key);

  it.each([
    [{ seq: 3, latest: 3, onMachine: true, numbersOnly: false }, "Entry 3, the newest the platform holds.", "ok"],
    [{ seq: 2, latest: 3, onMachine: true, numbersOnly: false }, "Entry 2 here, the platform holds entry 3: book the aircraft again to install it.", "bad"],
    [{ seq: null, latest: null, onMachine: true, numbersOnly: true }, "Entry 1 carries numbers only, no files: the aircraft flies with the files on this PC, and the first upload from here brings them to the platform.", "ok"],
    [{ seq: null, latest: 2, onMachine: false, numbersOnly: true }, "Entry 2 carries numbers only, no files, and the aircraft is not in your X-Plane: the files come with the owner's first upload.", "bad"],
    [{ seq: null, latest: 2, onMachine: true, numbersOnly: false }, "No entry of this aircraft is installed here: the booking installs the newest.", "bad"],
  ])("under the host, installed %j reads %s", (installed, text, tone) => {
    expect(line("entry", airframe(), null, [], installed, NOW)).toMatchObject({ title: "The entry installed on this PC", text, tone });
  });

  it("speaks of the platform's newest entry in a browser", () => {
    expect(line("entry", airframe(), null, [], null, NOW)?.text).toBe("Entry 3, the newest the platform holds; the app installs it when you book.");
  });

  it.each([
    [{ open_inspections: 1 }, "defects", "1 inspection due: a job closes it before the aircraft flies again.", "bad"],
    [{ open_warnings: 2 }, "defects", "2 warnings open, none blocking.", "ok"],
    [{ deferred: 3, overdue_deferrals: 1 }, "deferred", "1 of 3 past the repair interval.", "bad"],
    [{ deferred: 3 }, "deferred", "3 deferred, within their intervals.", "ok"],
    [{ open_faults: 1 }, "faults", "1 failure the aircraft carries or gets at the next load: see the maintenance page.", "bad"],
  ])("the maintenance page %j gives the %s line", (overview, key, text, tone) => {
    expect(line(key, airframe(), page(overview), [], null, NOW)).toMatchObject({ text, tone });
  });

  it("leaves out the maintenance lines without the page", () => {
    expect(preflightLines(airframe(), null, [], null, NOW).map((l) => l.key)).toEqual(["entry", "parked", "handover", "condition"]);
  });

  it("counts the hand-overs of the last seven days only", () => {
    const note = (id: string, at: string): TechLogEntry => ({ id, kind: "handover", at, pilot: { name: "Olly" }, text: "chocks in" });
    const log = [note("a", "2026-12-14T12:00:00Z"), note("b", "2026-12-07T11:00:00Z")];
    expect(line("handover", airframe(), null, log, null, NOW)?.text).toBe("1 note from the previous pilot, the last by Olly: read it on the right.");
    expect(line("handover", airframe(), null, [log[1]!], null, NOW)?.text).toBe("No note from the previous pilot this week.");
  });

  it("reads the condition's words and is bad from level 3 on any surface, the cockpit included", () => {
    const c = line("condition", airframe({ ledger: { condition: { profile: "realistic", level_windshield: 2, level_exterior: 2, level_cabin: 2, level_cockpit: 3 } as never } }), null, [], null, NOW);
    expect(c).toMatchObject({ text: "Windshield noticeable, exterior noticeable, cabin noticeable; a job on a parked aircraft cleans it.", tone: "bad" });
  });

  it.each([
    [{ seq: 3, created_at: "x", parked: true, on_gnd: true }, "Parked and shut down at the last return, by Olly.", "ok"],
    [{ seq: 3, created_at: "x", parked: false, on_gnd: true }, "On the ground but not shut down at the last return: expect it as it was left.", "bad"],
    [{ seq: 3, created_at: "x", parked: false, on_gnd: false }, "In the air at the last return: the aircraft loads where it was.", "bad"],
    [undefined, "No return yet: the aircraft as it was shared.", "plain"],
  ])("the last return %j", (latest_version, text, tone) => {
    const a = airframe({ latest_version, ledger: { last_pilot: { id: "m-2", handle: "olly", name: "Olly" } as never, condition: { profile: "off" } as never } });
    expect(line("parked", a, null, [], null, NOW)).toMatchObject({ text, tone });
  });
});

describe("the technical log's words", () => {
  const entry = (over: Partial<TechLogEntry>): TechLogEntry => ({ id: "t", severity: "warning", ...over });
  it.each([
    [entry({ state: "closed", closed_by_action: "change_tyres", closed_by: "Kim", closed_at: "2026-11-15T10:00:00Z" }), "Tyre change by Kim, 15 Nov 2026, 10:00 UTC"],
    [entry({ state: "closed", kind: "job" }), "done"],
    [entry({ state: "closed" }), "no action"],
    [entry({ state: "acknowledged", closed_by: "Kim" }), "Acknowledged by Kim"],
    [entry({ state: "deferred", deferred_until: "2026-12-01T00:00:00Z", overdue: true, mel: { item: "33-43-01", category: "C" } }), "Deferral under MEL 33-43-01 (C) overdue since 01 Dec 2026: a job on the component is due"],
    [entry({ state: "deferred", deferred_until: "2026-12-20T00:00:00Z", closed_by: "Olly" }), "Deferred until 20 Dec 2026 by Olly"],
    [entry({ state: "open", severity: "inspection" }), "open: a job closes it"],
    [entry({ state: "open" }), "open"],
  ])("%j reads %s", (e, outcome) => {
    expect(entryOutcome(e)).toBe(outcome);
  });

  it("writes plain figures only, rounded to two decimals", () => {
    expect(figureLines({ vertical_speed_fpm: -742.456, added_kg: 2, share: 1 / 3, gone: null, nested: { a: 1 }, list: [1], note: "x" })).toEqual([
      "vertical speed fpm: -742.46", "added kg: 2", "share: 0.33", "note: x",
    ]);
  });
});

describe("the maintenance page's values", () => {
  it.each([
    [{ counter: 312.44, decimals: 0, unit: "hours since service", life: 500 }, "312.4 hours since service of 500"],
    [{ counter: 112, decimals: 0, unit: "cycles", confidence: "fair" }, "112 cycles confidence fair"],
    [{ counter: 1.23456, decimals: 3, unit: "litres", confidence: "none" }, "1.235 litres"],
  ])("the counter %j reads %s", (c, text) => {
    expect(counterText(c)).toBe(text);
  });

  it.each([
    [{ name: "Airframe check", remaining_days: -3 }, "Airframe check: 0 days"],
    [{ name: "Tyres", unit: "landings", remaining: 12.6, remaining_days: 4 }, "Tyres: 13 landings"],
    [{ name: "A check", remaining_hours: 40.2, remaining_days: 20 }, "A check: 40 h or 20 days"],
  ])("the next item %j reads %s", (d, text) => {
    expect(nextDueText(d)).toBe(text);
  });

  it.each([
    [1, 0, "1 inspection due, 0 warnings", "bad"],
    [0, 1, "0 inspections due, 1 warning", "warn"],
    [0, 0, "0 inspections due, 0 warnings", "ok"],
  ])("%i inspections and %i warnings", (i, w, text, tone) => {
    expect(openText(i, w)).toEqual({ text, tone });
  });
});

describe("the settings' save", () => {
  const form: SettingsForm = {
    name: "  ", description: " Club jet ", photoUrl: "", visibility: "public", joinPolicy: "request", maxLeaseHours: "12",
    requireParked: true, allowVersionChange: false, showMembers: true, conditionProfile: "realistic", webhook: "   ",
  };
  it("sends null for cleared texts and no webhook for a blank box", () => {
    expect(settingsBody(form)).toEqual({
      name: null, description: "Club jet", photo_url: null, visibility: "public", join_policy: "request",
      policy: { max_lease_hours: 12, require_parked: true, allow_version_change: false, show_members: true, condition_profile: "realistic" },
    });
  });
  it("sends a typed webhook trimmed", () => {
    expect(settingsBody({ ...form, webhook: " https://discord.com/api/webhooks/1/x " }).discord_webhook_url).toBe("https://discord.com/api/webhooks/1/x");
  });

  it("keeps the webhook's address out of a refusal's message and details", () => {
    const hook = "https://discord.com/api/webhooks/1/secret";
    const refused = new ApiError(422, { error: { code: "invalid_request", message: `${hook} is not reachable`, details: { field: hook } } });
    const clean = withoutSecret(refused, hook) as ApiError;
    expect(clean).toBeInstanceOf(ApiError);
    expect([clean.status, clean.code, clean.message]).toEqual([422, "invalid_request", "[the webhook address] is not reachable"]);
    expect(JSON.stringify(clean.details)).not.toContain("secret");
    expect(withoutSecret(refused, "")).toBe(refused);
  });
});

describe("the History tab's package sizes", () => {
  it.each([
    [2150, "2.1 KB"],
    [104_857, "102.4 KB"],
    [104_858, "0.1 MB"],
    [48_234_496, "46.0 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(packageSize(bytes)).toBe(text);
  });
});
