// The flight page of the longest recorded flight, in a browser and under the program's window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { checkRoute, startHarness, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

// The stand-in's newest flight: ten hours, 36,000 samples.
const LONG = "/airframes/af-kilo/flights/fl-600";

describe("the flight page", () => {
  // The page is a child of the airframe's frame, whose conditions apply first: a visitor gets the
  // frame's sign-in card, not an error of the flight's own request.
  it("a visitor is asked to sign in", async () => {
    const opened = await harness.open("browser", LONG, { token: null });
    try {
      await opened.page.getByRole("heading", { level: 1, name: "Sign in to see this airframe" }).waitFor();
      expect(await opened.page.getByTestId("sign-in-needed").getByRole("link", { name: "Sign in with Discord" }).count()).toBe(1);
      await checkRoute(opened, "flight-signed-out");
    } finally {
      await opened.close();
    }
  });

  it("in a browser the 36,000-sample flight shows its strip, charts, limits and touchdown, and plays back", async () => {
    const opened = await harness.open("browser", LONG, { viewport: { width: 1400, height: 900 } });
    try {
      const { page } = opened;
      await page.getByTestId("track-charts").waitFor();
      // One page heading, the frame's registration; the flight's heading stands under it.
      expect(await page.getByRole("heading", { level: 1 }).allInnerTexts()).toEqual(["N650KE"]);
      expect(await page.getByTestId("flight-strip").getByRole("heading", { level: 2 }).innerText()).toBe("EDDF to KBOS");
      expect(await page.getByTestId("flight-strip").innerText()).toContain("2 limits exceeded");
      await page.getByText("EDDF to KBOS; 36,000 samples").waitFor();
      expect(await page.getByTestId("map-off").innerText()).toContain("The map is off on this platform");
      // The lines are thinned to the pixel columns: a few points a column, not one a sample.
      const points = await page.getByTestId("chart-alt_ft").locator("path").nth(1).evaluate((p) => (p.getAttribute("d") ?? "").split(/[ML]/).length);
      expect(points).toBeGreaterThan(100);
      expect(points).toBeLessThan(4 * 700);
      expect(await page.getByTestId("exceedances").innerText()).toContain("Engine too hot");
      await checkRoute(opened, "flight-browser");

      const play = page.getByRole("button", { name: "Play", exact: true });
      await page.getByLabel("Speed", { exact: true }).selectOption("120");
      await play.click();
      await page.getByRole("button", { name: "Pause" }).waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid="playback-time"]')?.textContent !== "0:00");
      await page.getByRole("button", { name: "Pause" }).click();
      const at = await page.getByTestId("playback-time").innerText();
      expect(await page.getByTestId("chart-readout").innerText()).toContain(`${at} after the first sample`);

      // The arrow keys move the one sample the charts and the playback share.
      await page.getByRole("group", { name: "The track over the flight" }).focus();
      await page.keyboard.press("End");
      const slider = page.getByLabel("The second of the flight shown");
      const before = Number(await slider.inputValue());
      await page.keyboard.press("ArrowRight");
      await page.waitForFunction((v) => Number((document.querySelector('input[type="range"]') as HTMLInputElement).value) === v + 1, before);

      await page.getByRole("tab", { name: "Numbers" }).click();
      await page.getByTestId("sample-table").waitFor();
      expect(new URL(page.url()).searchParams.get("tab")).toBe("numbers");
      // One row a minute of a ten-hour track, and the last sample.
      expect(await page.getByTestId("sample-table").locator("tbody tr").count()).toBe(601);
      await page.getByRole("tab", { name: "Recorder" }).click();
      expect(await page.getByTestId("systems").innerText()).toContain("36,000 seconds read, engines left / right");
      await page.getByRole("tab", { name: "Flight" }).click();
      await page.getByTestId("track-charts").waitFor();
      expect(new URL(page.url()).searchParams.has("tab")).toBe(false);
      expect(opened.errors).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  // The track is most of a 4 MB answer and comes after the frame: what stands on the screen while
  // it is on its way (the frame, the loading line, the footer below) stays where it is when it
  // arrives. A phone's screen, where the page's first screen is the frame and the strip.
  it("the flight's late answer moves nothing already on the screen", async () => {
    await harness.standIn.control("inject", { method: "GET", path: "/api/v1/airframes/af-kilo/flights/fl-600", delay_ms: 1500, times: 1 });
    const opened = await harness.open("browser", LONG, { viewport: { width: 412, height: 823 } });
    try {
      const { page } = opened;
      await page.getByText("Loading the flight...").waitFor();
      // From the frame after the one that drew the loading line (whatever moved up to it is the
      // frame's business), while the answer is still held back.
      const since = await page.evaluate(() => new Promise<number>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())))));
      await page.getByTestId("track-charts").waitFor();
      await page.getByTestId("chart-g").locator("path").nth(1).waitFor({ state: "attached" });
      // Every shift from the loading line on, once two more frames have been painted.
      const shifts = await page.evaluate(
        (from) =>
          new Promise<string[]>((resolve) => {
            const seen: string[] = [];
            new PerformanceObserver((list) => {
              for (const e of list.getEntries() as (PerformanceEntry & { value: number; sources?: { node?: Node }[] })[]) {
                if (e.startTime > from) seen.push(`${e.value.toFixed(4)} ${(e.sources ?? []).map((s) => s.node?.nodeName).join(",")}`);
              }
            }).observe({ type: "layout-shift", buffered: true });
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => resolve(seen), 0)));
          }),
        since,
      );
      expect(shifts).toEqual([]);
      expect(opened.errors).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  // The flight's answer is most of the page's bytes: it is asked for once the frame and the
  // page's loading line are on the screen, not beside the requests that first screen waits for
  // (the work bar's crumb reads the page's answer), and once.
  it("the flight is asked for only once the first screen stands, and once", async () => {
    await harness.standIn.control("inject", { method: "GET", path: "/api/v1/airframes/af-kilo", delay_ms: 1000, times: 1 });
    const opened = await harness.open("browser", "/guide");
    try {
      const { page, context } = opened;
      const asked: number[] = [];
      context.on("request", (r) => {
        if (new URL(r.url()).pathname === `/api/v1${LONG}`) asked.push(Date.now());
      });
      await context.addInitScript(() => {
        const seen = () => {
          if ((window as { __loadingAt?: number }).__loadingAt !== undefined || !document.body?.textContent?.includes("Loading the flight...")) return;
          (window as { __loadingAt?: number }).__loadingAt = Date.now();
        };
        new MutationObserver(seen).observe(document, { subtree: true, childList: true, characterData: true });
      });
      await page.goto(`${harness.site}${LONG}`);
      await page.getByTestId("track-charts").waitFor();
      const loadingAt = await page.evaluate(() => (window as { __loadingAt?: number }).__loadingAt ?? null);
      expect(loadingAt).not.toBeNull();
      expect(asked).toHaveLength(1);
      expect(asked[0]).toBeGreaterThanOrEqual(loadingAt!);
      expect(await page.getByRole("navigation", { name: "Breadcrumb" }).innerText()).toMatch(/N650KE\s*\/\s*Logbook\s*\/\s*EDDF to KBOS/);
      expect(opened.errors).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("a flight without a recording says so and offers no Numbers, whatever the address asks", async () => {
    const opened = await harness.open("browser", "/airframes/af-kilo/flights/fl-590?tab=numbers");
    try {
      const { page } = opened;
      await page.getByTestId("no-recording").waitFor();
      expect(await page.getByRole("tab", { name: "Numbers" }).count()).toBe(0);
      expect(await page.getByTestId("flight-strip").innerText()).toContain("not recorded");
    } finally {
      await opened.close();
    }
  });

  it("under the program's window the same page renders from the program's platform", async () => {
    const opened = await harness.open("host", `${LONG}?tab=recorder`);
    try {
      await opened.page.getByTestId("systems").waitFor();
      await checkRoute(opened, "flight-host");
    } finally {
      await opened.close();
    }
  });

  it("an unknown flight shows the platform's refusal", async () => {
    const opened = await harness.open("browser", "/airframes/af-kilo/flights/fl-9999");
    try {
      await opened.page.getByText("no such flight").waitFor({ timeout: 30_000 });
    } finally {
      await opened.close();
    }
  });
});
