// A flight's figures where they are read: no "-0", and the gap mark where a column has no value.
import { cleanup, render } from "@testing-library/react";
import type { Track } from "@tdw/api-client";
import { afterEach, describe, expect, it } from "vitest";
import { LandingCell } from "../src/components/flight/LandingCell";
import { SampleTable } from "../src/components/flight/RecorderCards";
import { figure, figureWith, gearWord } from "../src/lib/format";
import { signedFpm } from "../src/lib/live";
import { readout } from "../src/lib/playback";

afterEach(cleanup);

const column = (v: number | null) => [v] as number[];
function oneSample(over: Partial<Record<keyof Track, (number | null)[]>>): Track {
  const base = { t: [0], lat: [50], lon: [8], alt_ft: [1200.4], ias_kt: [140.2], gs_kt: [138.7], vs_fpm: [-0.4], hdg_deg: [270], g: [1.02], flap_deg: [20], gear: [1], on_ground: [false], fuel_kg: [2400], n1_1: [60], n1_2: [61], itt_1: [600], itt_2: [610] };
  return { ...base, ...over } as unknown as Track;
}

describe("figures of a flight", () => {
  it.each([
    [-0.4, 0, "0"],
    [-0.004, 2, "0.00"],
    [-0.6, 0, "-1"],
    [null, 0, "\u2014"],
    [Number.NaN, 1, "\u2014"],
    [1.005, 1, "1.0"],
  ])("figure(%s, %s) is %s", (value, decimals, text) => {
    expect(figure(value, decimals)).toBe(text);
  });

  it("vertical speeds just below zero read 0", () => {
    expect(signedFpm(-0.4)).toBe("0 ft/min");
    expect(signedFpm(1234.4)).toBe("+1,234 ft/min");
    expect(signedFpm(-1234.6)).toBe("-1,235 ft/min");
  });

  it("the playback's readout shows the gap mark for a null in any column", () => {
    const all = oneSample({ alt_ft: column(null), ias_kt: column(null), gs_kt: column(null), vs_fpm: column(null), hdg_deg: column(null), g: column(null), flap_deg: column(null), gear: column(null), fuel_kg: column(null) });
    expect(readout(all, 0).map((r) => r.value)).toEqual(["\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014, \u2014", "\u2014"]);
    expect(readout(oneSample({}), 0).find((r) => r.label === "Vertical speed")?.value).toBe("0 ft/min");
    expect([figureWith(null, "°"), figureWith(3, "°"), gearWord(0.2), gearWord(null)]).toEqual(["\u2014", "3°", "up", "\u2014"]);
  });

  it("the Numbers table shows the gap mark and no -0", () => {
    const { getByTestId } = render(<SampleTable track={oneSample({ g: column(null), gear: column(null), flap_deg: column(null), n1_2: column(null) })} />);
    const cells = [...getByTestId("sample-table").querySelectorAll("tbody td")].map((td) => td.textContent);
    expect(cells).toEqual(["0:00", "1200", "140", "139", "0", "\u2014", "\u2014", "\u2014", "60 / \u2014", "600 / 610"]);
  });

  it("the landing cell keeps its figures without a -0", () => {
    const { container } = render(<LandingCell flight={{ has_track: true, landing_severity: "soft", landing_g: 1.1, landing_vs_fpm: -0.3 }} />);
    expect(container.textContent).toBe("soft1.10 g, 0 ft/min");
  });
});
