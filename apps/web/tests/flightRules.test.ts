// The pure rules of the flight, recorder, playback, live and logbook views, on worked figures.
import { describe, expect, it } from "vitest";
import { areaPath, chartLayout, MINUTE_LABEL_PX, minuteRows, minuteTicks, pickAt, sampleAtOrAfter, seriesPath, stepPick, tickLabel, ticks, valueAxis } from "../src/lib/chart";
import { fuelLine, limitsLine, openDefects, recorderChip, readTab, stripTiles } from "../src/lib/flight";
import { advance, ahead, formatDuration, heardAtOf, heardLine, isStale, phaseLabel, phaseTone, pinsOf, signedFpm } from "../src/lib/live";
import { csvCell, logbookCsv, pageNumbers, pagerLine, readLogbookSearch } from "../src/lib/logbook";
import { altitudeColour, closeZoom, colourRuns, singlePointZoom, GROUND_COLOUR } from "../src/lib/maps";
import { flownIndices, indexAt, moments, playLabel, stepClock, trailIndices } from "../src/lib/playback";
import { duration, pair, systemsFacts } from "../src/lib/systems";

describe("chart ticks and labels", () => {
  it.each([
    [-1500, 1500, 3, [-1000, 0, 1000]],
    [-1800, 2200, 3, [0, 2000]],
    [0, 1, 3, [0, 0.5, 1]],
    [5, 5, 3, [5]],
    [0, 600 / 60, 4, [0, 2.5, 5, 7.5, 10]],
    [0, 41040, 3, [0, 20000, 40000]],
  ])("ticks(%d, %d, %d)", (min, max, count, expected) => {
    expect(ticks(min, max, count)).toEqual(expected);
  });

  it.each([
    [-1000, "vs_fpm", "-1K"], [0, "vs_fpm", "0"], [1000, "vs_fpm", "1K"], [2000, "vs_fpm", "2K"],
    [12000, "alt_ft", "12K"], [12500, "alt_ft", "12.5K"], [250, "ias_kt", "250"], [1.5, "g", "1.5"], [2, "g", "2.0"],
  ] as const)("the tick %d of %s reads %s", (value, column, label) => {
    expect(tickLabel(value, column)).toBe(label);
  });

  it.each([
    ["a taxi only", [0, 0, 0], "alt_ft", { min: 0, max: 1 }],
    ["a load factor between 0.9 and 1.3", [0.9, 1.3, 1.1], "g", { min: 0, max: 2 }],
    ["a descent below zero", [-1500, 1500], "vs_fpm", { min: -1500, max: 1500 }],
    ["no samples", [], "ias_kt", { min: 0, max: 1 }],
  ] as const)("the value axis of %s", (_, values, column, axis) => {
    expect(valueAxis(values, column)).toEqual(axis);
  });

  it.each([[1000, 2, 494], [900, 2, 444], [899, 1, 899], [240, 1, 240]] as const)("at %d px the charts stand %d a row, each %d wide", (box, columns, width) => {
    expect(chartLayout(box)).toMatchObject({ columns, width });
  });

  // Four ticks two by two, six one under the other; a phone's chart (a 390 px window gives a box
  // of about 318 px) gets fewer, its labels apart.
  it.each([
    [1400, 580, [0, 200, 400]],
    [899, 580, [0, 100, 200, 300, 400, 500]],
    [318, 580, [0, 200, 400]],
    [318, 6, [0, 2, 4, 6]],
    [240, 580, [0, 500]],
  ])("at %d px a flight of %d min has the minute ticks %o", (box, minutes, expected) => {
    expect(minuteTicks(minutes * 60, chartLayout(box))).toEqual(expected);
  });

  it.each([240, 318, 400, 446, 640, 899])("at %d px no two minute labels stand closer than a label's room", (box) => {
    const layout = chartLayout(box);
    for (const minutes of [1, 7, 35, 61, 99, 250, 580, 1000, 1500]) {
      const at = minuteTicks(minutes * 60, layout).map((m) => (m / minutes) * layout.plotWidth);
      at.slice(1).forEach((x, i) => expect(x - at[i]!, `${minutes} min`).toBeGreaterThanOrEqual(MINUTE_LABEL_PX));
    }
  });
});

describe("picking samples", () => {
  const t = [100, 101, 102, 102, 102, 110];
  it.each([[99, 0], [100, 0], [101.5, 2], [102, 2], [105, 5], [200, 5]])("at or after %d: sample %d", (time, index) => {
    expect(sampleAtOrAfter(t, time)).toBe(index);
  });
  it.each([[99, 0], [101.5, 1], [102, 4], [200, 5]])("the playback's sample at %d: %d (at or before)", (time, index) => {
    expect(indexAt({ t }, time)).toBe(index);
  });
  it("an empty track gives 0 both ways", () => {
    expect(sampleAtOrAfter([], 5)).toBe(0);
    expect(indexAt({ t: [] }, 5)).toBe(0);
  });
  it.each([[-0.2, 0], [0, 0], [1, 5], [1.7, 5]])("a pointer at %d of the plot picks %d", (f, index) => {
    expect(pickAt(t, f)).toBe(index);
  });
  it.each([[null, 1, 0], [null, -1, 5], [0, -1, 0], [5, 1, 5], [2, 1, 3]] as const)("the arrow from %s by %d picks %d", (from, dir, to) => {
    expect(stepPick(from, dir, 6)).toBe(to);
  });
});

describe("the drawn lines", () => {
  it("thins 36,000 samples to at most four points a pixel column, keeping the peaks", () => {
    const n = 36_000;
    const t = Array.from({ length: n }, (_, i) => i);
    const v = Array.from({ length: n }, (_, i) => (i === 20_000 ? 5000 : Math.sin(i / 300) * 100));
    const axis = valueAxis(v, "alt_ft");
    const path = seriesPath(t, v, 432, axis);
    const points = path.split(/[ML]/).filter(Boolean);
    expect(points.length).toBeLessThanOrEqual(4 * 433);
    expect(points).toContain(`${(48 + (20_000 / (n - 1)) * 432).toFixed(1).replace(/\.0$/, "")},12`);
    expect(path.startsWith("M48,")).toBe(true);
    expect(areaPath(path, t, 432, axis).endsWith("L48,158Z")).toBe(false);
  });
  it("a short track keeps every sample", () => {
    expect(seriesPath([0, 10, 20], [0, 1, 0], 100, { min: 0, max: 1 })).toBe("M48,158L98,12L148,158");
    expect(areaPath("M48,158L98,12L148,158", [0, 10, 20], 100, { min: 0, max: 1 })).toBe("M48,158L98,12L148,158L148,158L48,158Z");
  });
  it("no samples, no line", () => {
    expect(seriesPath([], [], 100, { min: 0, max: 1 })).toBe("");
  });
});

describe("the table's rows a minute", () => {
  it.each([
    ["a 90-second track at one a second", Array.from({ length: 91 }, (_, i) => i), [0, 60, 90]],
    ["a burst of ten in one second", [0, 30, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 61], [0, 2, 12]],
    ["one sample", [5], [0]],
    ["no sample", [], []],
  ])("%s", (_, t, rows) => {
    expect(minuteRows(t)).toEqual(rows);
  });
});

describe("the flight's strip", () => {
  it.each([
    [1000, 1200, "454 kg out · 0 kg in · 544 kg burned"],
    [null, null, "0 kg out · 0 kg in · 0 kg burned"],
    [29463, 25800, "13,364 kg out · 1,662 kg in · 11,703 kg burned"],
  ])("fuel %s lb out, %s lb used", (out, used, line) => {
    expect(fuelLine(out, used)).toBe(line);
  });
  it.each([
    [[], "within the limits"],
    [["overspeed", "overspeed", "itt", "bank", "altitude"], "Overspeed · Engine too hot · Steep bank · +1"],
    [["odd_thing"], "odd thing"],
  ])("limits of %j", (codes, line) => {
    expect(limitsLine(codes.map((code) => ({ code })))).toBe(line);
  });
  it.each([
    [true, 0, "within the limits"], [true, 1, "1 limit exceeded"], [true, 3, "3 limits exceeded"], [false, 0, "not recorded"],
  ])("recorder chip with a track %s and %d exceedances", (hasTrack, n, text) => {
    expect(recorderChip(hasTrack, n).text).toBe(text);
  });
  it("tiles from a digest without N1 and without an analysis", () => {
    const tiles = stripTiles({
      flight: { fuel_takeoff_lb: 1000, fuel_used_lb: 1200 },
      analysis: null,
      track: null,
      systems: { takeoff: { n1_max: [null, null], itt_max_c: [700, null] }, landing: { nz_peak_g: 1.234, sink_fpm: -310.4 } },
    });
    expect(tiles).toEqual([
      { label: "Landing", value: "1.23 g · 310 ft/min · 0 kt" },
      { label: "Take-off", value: "no recording" },
      { label: "Fuel", value: "454 kg out · 0 kg in · 544 kg burned" },
      { label: "Limits", value: "not recorded" },
    ]);
  });
  it("the take-off tile takes the larger engine", () => {
    const tiles = stripTiles({ flight: {}, systems: { takeoff: { n1_max: [88.64, 89.01], itt_max_c: [781.4, 776], flaps: 20 } } });
    expect(tiles[1]!.value).toBe("N1 89.0% · ITT 781 °C · flaps 20");
  });
  it("open defects leave out notes, closed entries and jobs", () => {
    expect(openDefects([
      { state: "open", severity: "defect", kind: "defect" },
      { state: "closed", severity: "defect", kind: "defect" },
      { state: "open", severity: "note", kind: "defect" },
      { state: "open", severity: "defect", kind: "fuel_uplift" },
      { state: "deferred", severity: "warning", kind: "defect" },
    ])).toBe(2);
  });
  it.each([["numbers", "numbers"], ["log", "log"], ["elsewhere", "flight"], [undefined, "flight"], [3, "flight"]])("the tab %s reads %s", (value, tab) => {
    expect(readTab(value)).toBe(tab);
  });
});

describe("the reckoning of a flying aircraft", () => {
  const at = { lat: 60, lon: 10, gs_kt: 300, hdg_deg: 90, alt_ft: 30000, on_ground: false };
  it("300 kt heading 090 at 60° for 30 s: 2.5 nm east, 0.0833° of longitude", () => {
    const moved = advance(at, 0, 30_000);
    expect(moved.lat).toBeCloseTo(60, 9);
    expect(moved.lon - 10).toBeCloseTo(2.5 / 60 / 0.5, 6);
  });
  it("an answer 120 s old is carried 90 s only", () => {
    expect(advance(at, 0, 120_000).lon - 10).toBeCloseTo((300 * 90) / 3600 / 60 / 0.5, 6);
  });
  it.each([
    ["on the ground at 15 kt", { ...at, on_ground: true, gs_kt: 15 }],
    ["1 kt in the air", { ...at, gs_kt: 1 }],
  ])("%s: not moved", (_, position) => {
    expect(advance(position, 0, 30_000)).toEqual(position);
  });
  it("the line ahead of a 1 kt aircraft points 3 minutes along at 2 kt", () => {
    const point = ahead({ ...at, lat: 0, lon: 0, hdg_deg: 0, gs_kt: 1 }, 3);
    expect(point.lat).toBeCloseTo(0.1 / 60, 9);
  });
  it("heard 25 s ago in an answer received now, then a minute later", () => {
    const heard = heardAtOf({ received_at: 1_000_000, flight: { phase: "cruising", heard_s: 25 } }, 0);
    expect(heardLine(heard, 1_000_000)).toBe("heard 25 s ago");
    expect(isStale(heard, 1_000_000)).toBe(true);
    expect(heardLine(heard, 1_065_000)).toBe("heard 1 min ago");
  });
  it("without a receipt the answer's own time counts", () => {
    expect(heardAtOf({ updated_at: "2026-12-15T10:00:00Z" }, 5)).toBe(Date.parse("2026-12-15T10:00:00Z"));
    expect(heardAtOf({ updated_at: "not a time" }, 5)).toBe(5);
  });
  it.each([
    ["stopped", true, "on the ground, stopped", "warn"], ["landed", true, "landed", "ok"], ["cruising", false, "cruising", "info"],
    [undefined, false, "in the air", "warn"], ["airborne", true, "on the ground", "warn"],
  ] as const)("the phase %s", (phase, onGround, label, tone) => {
    expect(phaseLabel(phase, onGround)).toBe(label);
    expect(phaseTone(phase)).toBe(tone);
  });
  it.each([[59.4, "59 s"], [60, "1 min"], [3725, "1 h 2 min"], [-4, "0 s"]])("%d seconds last %s", (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });
  it.each([[0, "0 ft/min"], [1234.4, "+1,234 ft/min"], [-1500, "-1,500 ft/min"]])("vertical speed %d", (vs, text) => {
    expect(signedFpm(vs)).toBe(text);
  });
});

describe("the pins of a fleet", () => {
  const owner = { id: "me", handle: "me" };
  const base = { owner, name: "", lease: null };
  it.each([
    ["a parked airframe without a place", { ...base, id: "a", reg: "A" }, []],
    ["a parked one with a place but no name", { ...base, id: "b", reg: "B", location: { lat: 1, lon: 2 } }, [{ where: "off airport", flying: false, yours: true }]],
    [
      "one taxiing at 15 kt",
      { ...base, id: "c", reg: "C", lease: { holder: owner, acquired_at: "2026-12-15T10:00:00Z", expires_at: "", flying: true, position: { lat: 1, lon: 2, alt_ft: 300, gs_kt: 15, hdg_deg: 10, on_ground: true } } },
      [{ where: "on the ground, taxiing at 15 kt", flying: true, airborne: false }],
    ],
  ])("%s", (_, item, expected) => {
    const pins = pinsOf([item as never], "me", Date.parse("2026-12-15T10:00:00Z"), "en-US");
    expect(pins.length).toBe(expected.length);
    expected.forEach((e, i) => expect(pins[i]).toMatchObject(e));
  });
});

describe("the map's colours", () => {
  it("1500, 1800, 2500 and 2600 ft airborne make two runs, the second from the 1800 ft point", () => {
    const points = [1500, 1800, 2500, 2600].map((alt, i) => ({ lat: i, lon: 0, alt_ft: alt, on_ground: false }));
    expect(colourRuns(points)).toEqual([
      { colour: "#e8c547", points: [{ lat: 0, lon: 0 }, { lat: 1, lon: 0 }] },
      { colour: "#a4d65e", points: [{ lat: 1, lon: 0 }, { lat: 2, lon: 0 }, { lat: 3, lon: 0 }] },
    ]);
  });
  it("a single point draws no run", () => {
    expect(colourRuns([{ lat: 0, lon: 0, alt_ft: 0, on_ground: true }])).toEqual([]);
  });
  it.each([[0, true, GROUND_COLOUR], [1999, false, "#e8c547"], [2000, false, "#a4d65e"], [29999, false, "#1d6ff2"], [45000, false, "#8e5cf0"]])("%d ft on the ground %s", (alt, ground, colour) => {
    expect(altitudeColour(alt, ground)).toBe(colour);
  });
  it.each([[12, 8], [6, 6]])("one point with a largest zoom of %d fits at %d", (max, zoom) => {
    expect(singlePointZoom(max)).toBe(zoom);
  });
  it.each([[11, 11], [5, 9]])("bringing close at zoom %d gives %d", (from, to) => {
    expect(closeZoom(from)).toBe(to);
  });
});

describe("the playback", () => {
  it("×60 over a 40-minute flight ends after 40 s of steps", () => {
    let clock = 0;
    let steps = 0;
    while (clock < 2400) {
      clock = stepClock(clock, 100, 60, 2400);
      steps++;
    }
    expect(steps).toBe(400);
  });
  it.each([[true, 3, "Pause"], [false, 9, "Play again"], [false, 3, "Play"]] as const)("playing %s at %d of 10", (playing, i, label) => {
    expect(playLabel(playing, i, 10)).toBe(label);
  });
  it("a moment between two samples shows the earlier one; one before the track the first", () => {
    const track = { t: [100, 110, 120] } as never;
    const found = moments(track, [
      { code: "bank", severity: "caution", at_t: 115, peak: 38.24, limit: 35, seconds: 39.6, message: "Bank beyond 35°" },
      { code: "itt", severity: "warning", at_t: 50, peak: 918, limit: 900, seconds: 5, message: "Hot" },
    ], "EDDF", "KBOS");
    expect(found.map((m) => m.index)).toEqual([1, 0, 0, 2]);
    expect(found[0]!.title).toBe("Steep bank, a caution");
    expect(found[0]!.note).toBe("Bank beyond 35°: 38.2 against 35 for 40 s, at 0:15 into the flight");
    expect(found[1]!.title).toBe("Engine too hot, a limit exceeded");
  });
  it("the thinned trail keeps both ends of each colour change and ends on the shown sample", () => {
    const alt = Array.from({ length: 10_000 }, (_, i) => (i < 5003 ? 1000 : 3000));
    const indices = trailIndices({ alt_ft: alt, on_ground: alt.map(() => false) }, 100);
    expect(indices.length).toBeLessThan(110);
    expect(indices).toContain(5002);
    expect(indices).toContain(5003);
    expect(flownIndices(indices, 5050).at(-1)).toBe(5050);
    expect(flownIndices(indices, 5050)).toContain(5002);
  });
});

describe("the recorder's digest", () => {
  it.each([[125, "2 min 5 s"], [119, "119 s"], [null, "—"]])("a duration of %s", (s, text) => {
    expect(duration(s)).toBe(text);
  });
  it("a pair with a gap", () => {
    expect(pair([45, null], " psi")).toBe("45 psi / —");
  });
  it("idle figures of 45 s and none", () => {
    const facts = systemsFacts({ shutdown_idle_s: [45, null], apu: { running_s: 0 } });
    expect(facts.find((f) => f.label === "Shutdown and APU")!.text).toBe("45 s / — at idle before the shutdown; APU not run");
  });
  it("taxis with one application and one held against thrust", () => {
    const facts = systemsFacts({ taxi_out: { seconds: 612, applications: 1, riding_s: 14 }, taxi_in: { seconds: 90, applications: 2, riding_s: 0 } });
    expect(facts.find((f) => f.label === "Taxis")!.text).toBe("out 10 min 12 s, 1 brake application, held 14 s against thrust; in 90 s, 2 applications");
  });
});

describe("the logbook", () => {
  it.each([
    [{ scope: "fleet", pilot: "Olga", page: 3 }, { scope: "fleet", pilot: "Olga", page: 3, airframe: "", q: "" }],
    [{ scope: "yours", page: 0 }, { scope: "mine", page: 1 }],
    [{ page: "abc" }, { page: 1 }],
    [{ page: 2.7 }, { page: 2 }],
  ])("the address %j", (search, read) => {
    expect(readLogbookSearch(search)).toMatchObject(read);
  });
  it.each([
    [3, 3, [1, 2, 3]],
    [6, 12, [1, "…", 5, 6, 7, "…", 12]],
    [1, 1, [1]],
    [1, 12, [1, 2, "…", 12]],
  ])("page %d of %d shows %j", (page, pages, numbers) => {
    expect(pageNumbers(page, pages)).toEqual(numbers);
  });
  it.each([[3, 120, "101–120 of 120 flights"], [1, 0, "0–0 of 0 flights"], [1, 1, "1–1 of 1 flight"]])("page %d of %d flights", (page, total, line) => {
    expect(pagerLine(page, total)).toBe(line);
  });
  it.each([
    ["plain", "plain"], [null, ""], [12.5, "12.5"], ["Estrel, Kim", '"Estrel, Kim"'], ['say "hi"', '"say ""hi"""'],
    ["=HYPERLINK(1)", "'=HYPERLINK(1)"], ["+1", "'+1"], ["-2+3", "'-2+3"], ["@SUM(A1)", "'@SUM(A1)"], ["=a,b", `"'=a,b"`], [-600, "-600"],
    ["\t=1+1", "'\t=1+1"], ["\r=1+1", `"'\r=1+1"`], ["Kim\rEstrel", '"Kim\rEstrel"'], ["Kim\r\nEstrel", '"Kim\r\nEstrel"'], ["a\tb", "a\tb"],
  ])("the cell %j", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });
  it("a page of rows with its header and a line feed after the last", () => {
    const row = {
      takeoff_utc: "2026-12-01T10:00:00Z", landing_utc: "2026-12-01T11:00:00Z", takeoff_icao: "EDDF", landing_icao: "", reg: "N650KE",
      pilot: null, enroute_min: 60, air_distance_nm: 210.5, fuel_used_lb: 3000, landing_severity: null, exceedances: 0,
    };
    expect(logbookCsv([row])).toBe(
      "takeoff_utc,landing_utc,from,to,airframe,pilot,enroute_min,air_distance_nm,fuel_used_lb,landing,exceedances\n" +
        "2026-12-01T10:00:00Z,2026-12-01T11:00:00Z,EDDF,,N650KE,,60,210.5,3000,,0\n",
    );
  });
});
