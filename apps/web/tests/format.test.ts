import { describe, expect, it } from "vitest";
import {
  COMPONENT_JOBS, CREW_COMPONENTS, MAINTENANCE, crewLine, crewRoleLabel, eventSummary, exceedanceLabel, formatClock,
  formatDate, formatDateTime, formatHours, formatInProgress, formatMaintenance, formatMinutes, formatRelative,
  formatRemaining, formatSeconds, landingTone, leaseStatus, levelTone, maintenanceLabel, peopleAboard, pilotName,
  visibilityWord, windshieldLine, yourSeat, type FlightSeat,
} from "../src/lib/format";

const NOW = Date.parse("2026-10-22T12:00:00Z");
const at = (seconds: number) => new Date(NOW + seconds * 1000).toISOString();

describe("dates and durations", () => {
  it.each([
    [formatDateTime, "", ""],
    [formatDateTime, "not a date", "not a date"],
    [formatDateTime, "2026-10-22T18:05:00Z", "22 Oct 2026, 18:05 UTC"],
    [formatDateTime, "2026-10-22T23:30:00-02:00", "23 Oct 2026, 01:30 UTC"],
    [formatDate, "2026-10-22T23:30:00Z", "22 Oct 2026"],
    [formatDate, "", ""],
  ])("%o(%s) is %s", (fn, input, expected) => {
    expect(fn(input)).toBe(expected);
  });

  // Only RFC 3339 is a date: loose text the browser's own reader would take is shown unchanged.
  it.each([
    "1", "Flight 7", "7", "Oct 22 2026", "22 Oct 2026, 18:05 UTC", "2026-10-22T18:05:00", "2026-10-22 18:05",
    "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2025-02-29T00:00:00Z", "2026-10-22T24:00:00Z",
    "2026-10-22T18:60:00Z", "2026-10-22T18:05:00+24:00", " 2026-10-22T18:05:00Z", "2026-10-22T18:05:00Z ",
  ])("%s is not a date", (text) => {
    expect(formatDateTime(text)).toBe(text);
    expect(formatDate(text)).toBe(text);
    expect(formatRelative(text, NOW)).toBe(text);
  });

  it.each([
    ["2026-10-22t18:05:00.999z", "22 Oct 2026, 18:05 UTC"],
    ["2026-10-22 18:05:00+01:30", "22 Oct 2026, 16:35 UTC"],
    ["2024-02-29T00:00:00Z", "29 Feb 2024, 00:00 UTC"],
    ["2026-10-22", "22 Oct 2026, 00:00 UTC"],
  ])("the RFC 3339 text %s is %s", (text, expected) => expect(formatDateTime(text)).toBe(expected));

  it("keeps the fractions of a second", () => {
    expect(formatRelative("2026-10-22T12:00:59.600Z", NOW)).toBe("in 60 s");
  });

  it.each([
    [-5, "0:00"], [59.6, "1:00"], [116, "1:56"], [0, "0:00"],
  ])("formatMinutes(%s) is %s", (m, expected) => expect(formatMinutes(m)).toBe(expected));

  it.each([
    [0, "0 h"], [undefined, "0 h"], [0.04, "0 h"], [12.46, "12.5 h"], [1234.56, "1,234.6 h"], [3, "3 h"],
  ])("formatHours(%s) is %s", (h, expected) => expect(formatHours(h)).toBe(expected));

  it.each([
    [undefined, "n/a"], [3600, "1:00"], [90, "0:02"],
  ])("formatSeconds(%s) is %s", (s, expected) => expect(formatSeconds(s)).toBe(expected));

  it.each([
    [245, "4:05"], [3725, "1:02:05"], [-3, "0:00"], [59.5, "1:00"],
  ])("formatClock(%s) is %s", (s, expected) => expect(formatClock(s)).toBe(expected));

  it.each([
    [59.6, "in 60 s"], [3599, "in 60 min"], [420, "in 7 min"], [-3 * 3600, "3 h ago"], [-1.4 * 86400, "1 day ago"],
    [-2 * 86400, "2 days ago"], [0, "in 0 s"],
  ])("formatRelative %s s from now is %s", (s, expected) => expect(formatRelative(at(s), NOW)).toBe(expected));

  it("formatRelative and formatRemaining answer a text that does not parse unchanged", () => {
    expect(formatRelative("soon", NOW)).toBe("soon");
    expect(formatRemaining("soon", NOW)).toBe("soon");
  });

  it.each([
    [540, "9 min"], [-1, "no time"], [-86400, "no time"],
  ])("formatRemaining %s s from now is %s", (s, expected) => expect(formatRemaining(at(s), NOW)).toBe(expected));
});

describe("words and tones", () => {
  it("leaseStatus names the holder and how long ago the booking began", () => {
    expect(leaseStatus(null, NOW)).toEqual({ label: "Available", tone: "ok" });
    expect(leaseStatus({ holder: { name: "", handle: "ana" }, acquired_at: at(-7200), flying: true }, NOW)).toEqual({
      label: "Booked, flying by ana, 2 h ago",
      tone: "warn",
    });
    expect(leaseStatus({ holder: { name: "Ana Ruiz", handle: "ana" }, acquired_at: at(-60) }, NOW).label).toBe(
      "Booked by Ana Ruiz, 1 min ago",
    );
  });

  it.each([
    [undefined, "ok"], [0, "ok"], [2, "ok"], [3, "warn"], [4, "bad"], [7, "bad"],
  ])("levelTone(%s) is %s", (level, tone) => expect(levelTone(level)).toBe(tone));

  it("formatMaintenance and formatInProgress", () => {
    expect(formatMaintenance(null, NOW)).toBe("never");
    expect(formatMaintenance({ action: "clean_cabin", at: at(-7200), by: { handle: "bo" }, flights_since: 1 }, NOW)).toBe(
      "2 h ago by bo, 1 flight ago",
    );
    expect(formatMaintenance({ action: "clean_cabin", at: at(-7200), flights_since: 3 }, NOW)).toBe("2 h ago, 3 flights ago");
    expect(formatInProgress({ action: "clean_cabin", completes_at: at(11.2), by: { name: "Bo" } }, NOW)).toBe(
      "cabin cleaning by Bo, done in 12 s",
    );
    expect(formatInProgress({ action: "wash_exterior", completes_at: at(-5) }, NOW)).toBe("exterior wash, done any moment now");
    // However long the job, its wait reads in seconds.
    expect(formatInProgress({ action: "wash_exterior", completes_at: at(613.4) }, NOW)).toBe("exterior wash, done in 614 s");
  });

  it("the job tables hold every job once, in their order", () => {
    expect(MAINTENANCE.map((j) => j.action)).toEqual(["wash_exterior", "clean_windshield", "clean_cabin", "wipe_cockpit", "detail_cockpit"]);
    expect(COMPONENT_JOBS).toHaveLength(22);
    expect(COMPONENT_JOBS.find((j) => j.action === "repair_electrical")?.hint).toBe(
      COMPONENT_JOBS.find((j) => j.action === "repair_hydraulics")?.hint,
    );
    expect(CREW_COMPONENTS).toHaveLength(22);
    expect(CREW_COMPONENTS[3]).toEqual({ component: "engines", label: "Both engines" });
  });

  it.each([
    ["restow_adg", "ADG restow"], ["shop_visit_engine_2", "engine 2 shop visit"], ["polish_props", "polish_props"],
    ["constructor", "constructor"],
  ])("maintenanceLabel(%s) is %s", (action, word) => expect(maintenanceLabel(action)).toBe(word));

  it.each([
    ["public", "public"], ["unlisted", "by link only"], ["hidden", "members only"], ["secret", "secret"],
  ])("visibilityWord(%s) is %s", (v, w) => expect(visibilityWord(v)).toBe(w));

  it.each([
    [{ first_name: "Ana", last_name: "Ruiz", handle: "ana" }, "Ana Ruiz"],
    [{ first_name: "Ana", last_name: "", display_name: "A.", handle: "ana" }, "Ana"],
    [{ display_name: "Captain A", handle: "ana" }, "Captain A"],
    [{ handle: "ana" }, "ana"],
  ])("pilotName(%o) is %s", (user, name) => expect(pilotName(user)).toBe(name));

  it.each([
    ["itt", "Engine too hot"], ["sink_rate", "Unstable approach"], ["tail_strike_risk", "tail strike risk"],
    ["toString", "toString"],
  ])("exceedanceLabel(%s) is %s", (code, label) => expect(exceedanceLabel(code)).toBe(label));

  it.each([["hard", "bad"], ["firm", "warn"], ["smooth", "ok"], [null, "ok"]])("landingTone(%s) is %s", (s, t) =>
    expect(landingTone(s)).toBe(t),
  );
});

describe("windshieldLine", () => {
  const parked = (days: number, more = {}) => ({ days, rain_hours: 0, snow_hours: 0, ...more });
  it.each([
    [{}, "clean"],
    [{ windshield_bugs: 0.01, windshield_dust: Number.NaN }, "clean"],
    [{ windshield_bugs: 0.3 }, "bugs fair"],
    [{ windshield_dust: 0.8, windshield_streaks: 0.1 }, "no bugs; dust thick, streaks light"],
    [
      { windshield_bugs: 0.1, windshield_dust: 0.3, windshield_spots: 0.05, parked: parked(9, { icao: "LOWI", rain_hours: 5.2 }) },
      "bugs light; dust fair, spots light after 9 days outside at LOWI, 5 rainy hours",
    ],
    [{ parked: parked(0.5) }, "clean after 0.5 days outside"],
    [{ parked: parked(1, { rain_hours: 1.2, snow_hours: 3 }) }, "clean after 1 day outside, 1 rainy hour, 3 of snow"],
    [{ parked: parked(12.4) }, "clean after 12 days outside"],
    [{ parked: parked(0.4) }, "clean"],
  ])("%o reads %s", (condition, line) => expect(windshieldLine(condition, NOW, false)).toBe(line));

  it("counts the days parked so far while the aircraft stands parked now", () => {
    const condition = { parked: { days: 0, rain_hours: 0, snow_hours: 0, since: at(-1.5 * 86400) } };
    expect(windshieldLine(condition, NOW)).toBe("clean; parked since 21 Oct 2026, 1.5 days so far, charged at the next booking");
    expect(windshieldLine(condition, NOW, false)).toBe("clean");
  });
});

describe("eventSummary", () => {
  it.each([
    [{ type: "version.refused", actor: "ana", payload: { code: "not_parked", message: "park first" } }, "ana's return refused: not_parked (park first)"],
    [{ type: "version.refused" }, "a pilot's return refused: a rule"],
    [{ type: "version.committed", actor: "ana", payload: { seq: 7 } }, "returned by ana, entry 7"],
    [{ type: "version.committed", payload: { seq: "7" } }, "returned by someone, entry ?"],
    [{ type: "lease.released", actor: "ana", payload: { reason: "simulator_lost" } }, "ana's simulator lost the flight: the booking closed, nothing written, the aircraft as before it"],
    [{ type: "lease.released", actor: "ana" }, "made available again by ana"],
    [{ type: "lease.expired" }, "the time ran out: the aircraft is available again"],
    [{ type: "lease.expired", payload: { reason: "limit" } }, "the booking reached its limit: the aircraft is available again"],
    [{ type: "lease.revoked" }, "taken back by a manager"],
    [{ type: "lease.preflight_signed", actor: "bo", payload: { note: "tyres worn" } }, 'the pre-flight signed by bo: "tyres worn"'],
    [{ type: "airframe.isi_replaced", payload: { from: "A1" } }, "the standby instrument replaced: serial A1 to ?"],
    [{ type: "airframe.isi_replaced", actor: "bo", payload: { from: "A1", to: "B2" } }, "the standby instrument replaced: serial A1 to B2 (by bo)"],
    [{ type: "version.rolled_back", actor: "bo", payload: { restores_seq: 3, seq: 9 } }, "entry 3 restored as entry 9 by bo"],
    [{ type: "maintenance.performed", actor: "bo", payload: { action: "clean_cabin" } }, "cabin cleaning by bo"],
    [{ type: "member.joined", actor: "cy" }, "member joined by cy"],
    [{ type: "member.joined" }, "member joined"],
    [{ type: "lease.acquired", actor: { name: "", handle: "dee" } }, "booked by dee"],
  ])("%o reads %s", (event, line) => expect(eventSummary(event)).toBe(line));
});

describe("seats and crews", () => {
  const seat = (s: Partial<FlightSeat>): FlightSeat => ({ guest: false, role: 1, pilot_seat: 0, ...s });

  it.each([
    [0, 1, "passenger"], [1, 0, "pilot in the left seat"], [2, 3, "captain in the seat 3"], [5, 1, "role 5 in the right seat"],
  ])("crewRoleLabel(%s, %s) is %s", (role, s, label) => expect(crewRoleLabel(role, s)).toBe(label));

  it("names who sits where, keeping private names private", () => {
    const seats = [
      seat({ name: "Ana", handle: "ana", role: 2 }),
      seat({ guest: true, yours: true, pilot_seat: 1, handle: "me" }),
      seat({ guest: true, role: 0, display_name: "Shown", handle: "" }),
    ];
    expect(crewLine(seats)).toBe(
      "Ana, captain in the left seat; you, pilot in the right seat; a pilot who keeps their name private, passenger",
    );
    expect(yourSeat(seats)).toBe(seats[1]);
    expect(yourSeat([seat({ yours: true })])).toBeUndefined();
    expect(peopleAboard("Zed", seats)).toEqual({
      flying: "Ana, captain in the left seat",
      cockpit: ["you, pilot in the right seat"],
      passengers: ["a pilot who keeps their name private"],
      reported: true,
    });
  });

  it("peopleAboard without seats gives the pilot given", () => {
    expect(peopleAboard("Zed", [])).toEqual({ flying: "Zed", cockpit: [], passengers: [], reported: false });
    expect(peopleAboard(null, []).flying).toBeNull();
    expect(crewLine([])).toBe("");
  });
});
