import { describe, expect, it } from "vitest";
import { deskSets, deskSubLine, deskTiles, hangarFilters, hangarRows, sortAirframes, type DeskAirframe } from "../src/lib/home";

const af = (reg: string, more: Partial<DeskAirframe> = {}): DeskAirframe => ({ id: reg, reg, your_role: "owner", ...more });

describe("sortAirframes", () => {
  const rows = [
    af("N3", { total_hours: 5, last_landing: { utc: "2026-12-01T10:00:00Z" } }),
    af("N1", { total_hours: 5 }),
    af("N4", { total_hours: 9, last_landing: { utc: "2026-12-03T10:00:00Z" } }),
    af("N2"),
  ];
  it.each([
    ["flown", ["N4", "N3", "N1", "N2"]],
    ["hours", ["N4", "N1", "N3", "N2"]],
    ["reg", ["N1", "N2", "N3", "N4"]],
  ] as const)("by %s, never reordering its argument", (sort, order) => {
    const before = rows.map((r) => r.reg);
    expect(sortAirframes(rows, sort).map((r) => r.reg)).toEqual(order);
    expect(rows.map((r) => r.reg)).toEqual(before);
  });
});

describe("the desk's sets and lines", () => {
  const me = "m-me";
  const items = [
    af("N1", { cycles: 3, total_hours: 2.5, lease: { holder: { id: me, name: "Me" } } }),
    af("N2", { cycles: 1, total_hours: 1, unlisted_at: "2026-10-01T00:00:00Z" }),
    af("N3", { your_role: "pilot", cycles: 2, total_hours: 4, lease: { holder: { id: "m-other", name: "Other" } } }),
  ];

  it("a partial list of 250 counts the whole and says which part it summed", () => {
    const s = deskSets({ items, total: 250 }, me);
    expect(deskSubLine(s)).toBe("250 airframes you fly, 1 of them yours, 2 booked now among the first 3.");
    expect(deskTiles(s, "7.5 h")).toEqual([
      { label: "Airframes you fly", value: 250, note: "2 owned by you among the first 3" },
      { label: "Booked now", value: 2, note: "N1 by you", tone: "warn" },
      { label: "Flights", value: 6, note: "across the first 3" },
      { label: "Hours", value: "7.5 h", note: "logged by the first 3" },
    ]);
  });

  it.each([
    ["nothing loaded", undefined, "No airframe to fly yet."],
    ["one airframe", { items: [af("N9")], total: 1 }, "1 airframe you fly, 1 of them yours, 0 booked now."],
    ["no total given", { items: [af("N9"), af("N8", { your_role: "guest" })] }, "2 airframes you fly, 1 of them yours, 0 booked now."],
  ])("the sub-line with %s", (_n, list, line) => {
    expect(deskSubLine(deskSets(list, me))).toBe(line);
  });

  it("nobody's booking of mine reads none by you, without the warning tone", () => {
    const tiles = deskTiles(deskSets({ items: [af("N1")], total: 1 }, me), "0 h");
    expect(tiles[1]).toEqual({ label: "Booked now", value: 0, note: "none by you" });
  });

  it("an owner with only unlisted airframes has an empty hangar and the unlisted filter", () => {
    const s = deskSets({ items: [af("A", { unlisted_at: "x" }), af("B", { unlisted_at: "x" })], total: 2 }, me);
    expect(s.owned).toEqual([]);
    expect(hangarRows(s, "all")).toEqual([]);
    expect(hangarRows(s, "unlisted").map((a) => a.reg)).toEqual(["A", "B"]);
    expect(hangarFilters(false, s.unlisted.length).map((f) => f.label)).toEqual(["All of yours", "Flown at least once", "Unlisted (2)"]);
  });

  it.each([
    [true, ["all", "shared", "to_share", "flown"]],
    [false, ["all", "flown"]],
  ])("under the host %s the filter offers %j", (host, values) => {
    expect(hangarFilters(host, 0).map((f) => f.value)).toEqual(values);
  });

  it("flown keeps the owned airframes that have landed", () => {
    const s = deskSets({ items: [af("A", { last_landing: { utc: "2026-12-01T00:00:00Z" } }), af("B", { last_landing: null })], total: 2 }, me);
    expect(hangarRows(s, "flown").map((a) => a.reg)).toEqual(["A"]);
    expect(hangarRows(s, "to_share")).toEqual([]);
  });
});
