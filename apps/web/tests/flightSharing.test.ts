// The flight's 10 s refresh: an answer that brought nothing new keeps the record on screen, at the
// price of one look at each sample; one that brought anything new shows it.
import { describe, expect, it } from "vitest";
import { queries } from "../src/api";
import { createQueryClient } from "../src/query";

const N = 36_000;
const COLUMNS = ["t", "lat", "lon", "alt_ft", "ias_kt", "vs_fpm", "g", "gear", "on_ground"] as const;

function fresh() {
  const track: Record<string, unknown[]> = {};
  for (const c of COLUMNS) track[c] = Array.from({ length: N }, (_, i) => (c === "on_ground" ? i < 600 : c === "t" ? 1_000 + i : Math.round(Math.sin(i / 97) * 1e4) / 100));
  return {
    flight: { id: "fl-600", takeoff_icao: "EDDF", landing_icao: "KBOS", exceedances: 2 },
    track: track as Record<string, unknown[]> | null,
    analysis: { exceedances: [{ code: "itt", at_t: 2_000 }], landing: null },
    systems: null,
  };
}
type Detail = ReturnType<typeof fresh>;

/** The platform's answer, parsed anew each time, with `change` made to it. */
function answer(change?: (d: Detail) => void): Detail {
  const detail = fresh();
  change?.(detail);
  return detail;
}

/** Each column of the track behind a proxy that counts how often one of its samples is looked at. */
function watched(detail: Detail) {
  const looks: Record<string, number> = {};
  const track = detail.track!;
  for (const c of Object.keys(track)) {
    looks[c] = 0;
    const look = (key: string | symbol) => {
      if (typeof key === "string" && /^\d+$/.test(key)) looks[c]! += 1;
    };
    track[c] = new Proxy(track[c]!, {
      get(target, key, receiver) {
        look(key);
        return Reflect.get(target, key, receiver);
      },
      getOwnPropertyDescriptor(target, key) {
        look(key);
        return Reflect.getOwnPropertyDescriptor(target, key);
      },
      has(target, key) {
        look(key);
        return Reflect.has(target, key);
      },
    });
  }
  return looks;
}

/** The page's flight query, in the page's query client, answered by `answers` in turn. */
async function refreshed(...answers: Detail[]) {
  const client = createQueryClient();
  const options = queries.flight("af-kilo", "fl-600");
  const seen: unknown[] = [];
  for (const a of answers) {
    await client.fetchQuery({ ...options, queryFn: async () => a as never, staleTime: 0 });
    seen.push(client.getQueryData(options.queryKey));
  }
  client.clear();
  return seen as Detail[];
}

describe("the flight's refresh", () => {
  it("an unchanged answer keeps the record on screen and looks at each sample no more than once", async () => {
    const first = answer();
    const again = answer();
    const before = watched(first);
    const after = watched(again);
    const [shown, kept] = await refreshed(first, again);
    expect(kept).toBe(shown);
    expect(kept!.track).toBe(first.track);
    // The query library's generic sharing lists each column's keys and reads each sample again
    // while copying it: for 36,000 samples that is the long task this avoids.
    for (const c of COLUMNS) {
      expect(before[c], c).toBeLessThanOrEqual(N);
      expect(after[c], c).toBeLessThanOrEqual(N);
    }
  });

  it.each([
    ["a sample appended", (d: Detail) => COLUMNS.forEach((c) => d.track![c]!.push(c === "on_ground" ? true : c === "t" ? 1_000 + N : 1))],
    ["the last sample changed", (d: Detail) => (d.track!.alt_ft![N - 1] = 12_345)],
    ["a sample in the middle changed", (d: Detail) => (d.track!.g![N / 2] = 1.85)],
    ["a gap in a column", (d: Detail) => (d.track!.vs_fpm![7] = null)],
    ["a column more", (d: Detail) => (d.track!.fuel_kg = Array.from({ length: N }, () => 2_000))],
    ["a column less", (d: Detail) => delete d.track!.gear],
  ])("an answer with %s shows the new track", async (_, change) => {
    const next = answer(change);
    const [shown, now] = await refreshed(answer(), next);
    expect(now!.track).not.toBe(shown!.track);
    expect(now!.track).toEqual(next.track);
    expect(now!.flight).toBe(shown!.flight);
  });

  it("an answer without its track any more shows none", async () => {
    const [, now] = await refreshed(answer(), answer((d) => (d.track = null)));
    expect(now!.track).toBeNull();
  });

  it("a new figure of the record keeps the track drawn, and the parts that did not change", async () => {
    const [shown, now] = await refreshed(answer(), answer((d) => (d.flight.exceedances = 3)));
    expect(now).not.toBe(shown);
    expect(now!.flight).toEqual({ ...shown!.flight, exceedances: 3 });
    expect(now!.track).toBe(shown!.track);
    expect(now!.analysis).toBe(shown!.analysis);
  });
});
