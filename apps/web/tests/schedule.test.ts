import { describe, expect, it } from "vitest";
import {
  countdown, firstBookable, freeStretches, historyWord, inWords, lastBookable, parseUtcDay, pct, pilotColour, slotAtClick,
  localDayLabel, snapDownToQuarter, snapUpToQuarter, utcClock, utcDayLabel, type Span,
} from "../src/lib/schedule";

const at = (hhmm: string, day = "2026-10-31") => new Date(`${day}T${hhmm}:00.000Z`);
const span = (a: string, b: string): Span => ({ start: at(a), end: at(b) });
const clocks = (spans: Span[]) => spans.map((s) => `${utcClock(s.start)}-${utcClock(s.end)}`);

describe("the quarter-hour grid", () => {
  it.each([
    ["10:05", "10:00", "10:15"],
    ["10:15", "10:15", "10:15"],
    ["10:59", "10:45", "11:00"],
  ])("%s snaps down to %s and up to %s", (t, down, up) => {
    expect(utcClock(snapDownToQuarter(at(t)))).toBe(down);
    expect(utcClock(snapUpToQuarter(at(t)))).toBe(up);
  });

  it("snaps up a quarter with seconds left on it", () => {
    expect(snapUpToQuarter(new Date("2026-10-31T10:15:01.000Z")).toISOString()).toBe("2026-10-31T10:30:00.000Z");
  });

  it("offers 10:00 first at 08:50 and at most two weeks ahead", () => {
    expect(utcClock(firstBookable(at("08:50")))).toBe("10:00");
    expect(lastBookable(at("08:50")).toISOString()).toBe("2026-11-14T08:45:00.000Z");
  });
});

describe("free stretches", () => {
  const day = [at("00:00"), at("00:00", "2026-11-01")] as const;
  it.each<[string, Span[], string[]]>([
    ["a slot ending at 10:05 frees from 10:15", [span("09:30", "10:05")], ["08:00-09:30", "10:15-00:00"]],
    ["a slot ending at 10:15 frees from 10:15", [span("09:30", "10:15")], ["08:00-09:30", "10:15-00:00"]],
    ["a gap of 25 minutes is not offered", [span("09:00", "09:30"), span("09:30", "10:05"), span("10:30", "11:00")], ["08:00-09:00", "11:00-00:00"]],
    ["spans outside the window are left out", [span("01:00", "02:00")], ["08:00-00:00"]],
  ])("%s", (_, busy, expected) => {
    expect(clocks(freeStretches(busy, day[0], day[1], at("08:00")))).toEqual(expected);
  });

  it("starts at the earliest moment snapped up", () => {
    expect(clocks(freeStretches([], day[0], day[1], at("09:50")))).toEqual(["10:00-00:00"]);
  });
});

describe("the start a click books", () => {
  const stretch = span("10:15", "11:20");
  it.each([
    [0, "10:15"],
    [0.5, "10:45"],
    [1, "10:45"],
    [-3, "10:15"],
    [Number.NaN, "10:15"],
    [0.3, "10:30"],
  ])("fraction %s gives %s", (fraction, expected) => {
    expect(utcClock(slotAtClick(stretch, fraction))).toBe(expected);
  });
});

describe("words and clocks", () => {
  const now = at("12:00");
  it.each([
    [-60, "0:00"],
    [95 * 60, "95:00"],
    [24 * 60 + 10, "24:10"],
    [9.6, "0:09"],
  ])("countdown of %s s reads %s", (seconds, expected) => {
    expect(countdown(new Date(now.getTime() + seconds * 1000), now)).toBe(expected);
  });

  it.each([
    [59, "59 min"],
    [60, "1 h 00"],
    [110, "1 h 50"],
    [25 * 60, "1 d 1 h"],
    [51 * 60, "2 d 3 h"],
    [-5, "0 min"],
  ])("%s minutes ahead read %s", (minutes, expected) => {
    expect(inWords(new Date(now.getTime() + minutes * 60_000), now)).toBe(expected);
  });

  it("labels the UTC day", () => {
    expect(utcDayLabel(at("23:30"))).toBe("Sat 31 Oct");
    expect(utcDayLabel(new Date("2026-11-01T00:30:00+02:00"))).toBe("Sat 31 Oct");
  });

  it.each([
    ["2026-10-31", "2026-10-31T00:00:00.000Z"],
    ["31-10-2026", null],
    ["2026-02-30", null],
    ["", null],
  ])("the day %s reads as %s", (text, expected) => {
    expect(parseUtcDay(text)?.toISOString() ?? null).toBe(expected);
  });

  it("places moments on the day's lane, clamped", () => {
    expect(pct(at("12:00"), at("00:00"))).toBe(50);
    expect(pct(at("06:00", "2026-11-02"), at("00:00"))).toBe(100);
  });

  it("says how a slot ended", () => {
    expect(historyWord({ state: "cancelled" })).toBe("cancelled");
    expect(historyWord({ state: "lapsed", ended_at: "2026-10-31T10:30:00Z" })).toBe("lapsed at 10:30 UTC, nobody flew");
    expect(historyWord({ state: "done", ended_at: "2026-10-31T11:02:00Z" })).toBe("the booking ended at 11:02 UTC");
  });
});

describe("pilot colours", () => {
  it("gives the reader orange and others a colour by their id", () => {
    expect(pilotColour("m-pilot", "m-pilot")).toBe("#e0732b");
    // "a" = 97, 97 mod 6 = 1; "ab" = 97 * 31 + 98 = 3105, 3105 mod 6 = 3.
    expect(pilotColour("a", "m-pilot")).toBe("#8e5cf0");
    expect(pilotColour("ab", null)).toBe("#c0392b");
  });

  it("keeps the hash within 32 bits and reads a character outside the basic plane by its first unit", () => {
    const long = "x".repeat(40);
    expect(["#1d6ff2", "#8e5cf0", "#1aa38a", "#c0392b", "#7a5230", "#2a7f9e"]).toContain(pilotColour(long, null));
    // U+1F600 is D83D DE00: only D83D (55357) counts; 55357 mod 6 = 1.
    expect(pilotColour("\u{1F600}", null)).toBe("#8e5cf0");
  });
});

describe("the day beside the reader's clock", () => {
  // The tests run in Europe/Berlin: 23:30 UTC is half past midnight of the next day there.
  it("is the reader's own day where it differs from the UTC day", () => {
    const late = new Date("2026-12-16T23:30:00Z");
    expect(utcDayLabel(late)).toBe("Wed 16 Dec");
    expect(localDayLabel(late)).toBe("Thu 17 Dec");
  });
});
