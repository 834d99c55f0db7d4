// The recorder view and the playback of the longest track (36,000 samples in 23 columns), in
// Debian's Chromium against the stand-in platform. Run by hand after `npm run build` and a build
// of the stand-in platform:
//   node bench/flight.mjs [--runs N]
// It prints the first draw of the charts (from the flight's answer to the first frame painted with
// its lines) and the frame rate while the flight plays back, the median of the runs, with the
// machine's core count and load.
import { cpus, loadavg } from "node:os";
import { chromium } from "playwright-core";
import { FLIGHT_PATH, FLIGHT_SEED, TOKEN, watchFirstDraw } from "./flight-setup.mjs";
import { site, standIn } from "./support.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 3;
const PLAY_MS = 5000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const platform = await standIn(FLIGHT_SEED);
const server = await site(platform.url);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const draws = [];
const answers = [];
const parses = [];
const rates = [];
const worst = [];
try {
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
    await context.addCookies([{ name: "tdw_session", value: TOKEN, url: server.origin }]);
    const page = await context.newPage();
    await page.addInitScript(watchFirstDraw);
    // The answer's end from the browser's own timing of the request, which a worker may have made
    // (its requests are not in the page's resource timing), in the page's clock.
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/v1/airframes/af-kilo/flights/fl-600");
    await page.goto(`${server.origin}${FLIGHT_PATH}`);
    await page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 60_000 });
    const timing = (await answer).request().timing();
    const { drawnAt, parsedAt, origin } = await page.evaluate(() => ({ drawnAt: window.__drawnAt, parsedAt: window.__parsedAt, origin: performance.timeOrigin }));
    const answeredAt = timing.startTime + timing.responseEnd - origin;
    draws.push(drawnAt - answeredAt);
    parses.push(parsedAt - answeredAt);
    answers.push(answeredAt);

    await page.getByLabel("Speed", { exact: true }).selectOption("120");
    await page.getByRole("button", { name: "Play", exact: true }).click();
    const frames = await page.evaluate(
      (ms) =>
        new Promise((resolve) => {
          const times = [];
          const start = performance.now();
          const step = (now) => {
            times.push(now);
            if (now - start < ms) requestAnimationFrame(step);
            else resolve(times);
          };
          requestAnimationFrame(step);
        }),
      PLAY_MS,
    );
    const moved = await page.getByTestId("playback-time").innerText();
    if (moved === "0:00") throw new Error("the playback did not move");
    const gaps = frames.slice(1).map((t, i) => t - frames[i]);
    rates.push(((frames.length - 1) * 1000) / (frames[frames.length - 1] - frames[0]));
    worst.push(Math.max(...gaps));
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
  await platform.stop();
}
const load = loadavg().map((l) => l.toFixed(2)).join(" ");
console.log(`machine: ${cpus().length} cores, load ${load}`);
console.log(`recorder view, first draw after the answer: ${median(draws).toFixed(0)} ms (goal 200 ms; runs ${draws.map((d) => d.toFixed(0)).join(", ")})`);
console.log(`  of which the browser's own share (the body handed to the page and parsed): ${median(parses).toFixed(0)} ms (runs ${parses.map((d) => d.toFixed(0)).join(", ")}); the pages' drawing: ${median(draws.map((d, k) => d - parses[k])).toFixed(0)} ms (runs ${draws.map((d, k) => (d - parses[k]).toFixed(0)).join(", ")})`);
console.log(`  the answer itself (4 MB) arrived ${median(answers).toFixed(0)} ms after the page's start`);
console.log(`playback at ×120: ${median(rates).toFixed(1)} frames per second (goal 55; runs ${rates.map((r) => r.toFixed(1)).join(", ")}), longest frame ${median(worst).toFixed(0)} ms`);
