// The recorder view and the playback of the longest track (36,000 samples in 23 columns), in
// Debian's Chromium against the stand-in platform. Run by hand after `npm run build` and a build
// of the stand-in platform:
//   node bench/flight.mjs [--runs N] [--refreshes N] [--detail]
// It prints the first draw of the charts (from the flight's answer to the first frame painted with
// its lines), the frame rate while the flight plays back, and what the page's 10 s refresh of the
// 4 MB record costs while it plays at ×120: the longest task of the page's thread over that many
// refreshes (5 by default) and the largest step of the second shown, both in a browser (where a
// worker reads the record) and under the program's window (where the page reads it itself); the
// median of the runs, with the machine's core count and load. `--detail` adds, for the first run,
// what each task of 50 ms or more during the refreshes was made of.
import { cpus, loadavg } from "node:os";
import { chromium } from "playwright-core";
import { FLIGHT_PATH, FLIGHT_SEED, installWindow, TOKEN, watchFirstDraw } from "./flight-setup.mjs";
import { launch as launchWithoutInspector } from "./cdp.mjs";
import { site, standIn } from "./support.mjs";
import { inside, mainTasks, mainThread, seconds } from "./trace-tasks.mjs";

const option = (name, fallback) => Number(process.argv[process.argv.indexOf(name) + 1]) || fallback;
const runs = option("--runs", 3);
const refreshes = option("--refreshes", 5);
const detail = process.argv.includes("--detail");
// Only the Chromium without the inspector's network agent for the refreshes (the first draw and the
// playback's frame rate are still read with Playwright).
const quietOnly = process.argv.includes("--quiet-only");
const PLAY_MS = 5000;
const FAST = 120;
// The playback's clock steps every 100 ms: at ×120 a step shows the flight 12 s further on.
const STEP_S = (FAST * 100) / 1000;
// After the last refresh's answer, the time its reading (a worker's hand-over in steps, or the
// page's own parse) and the comparison with the record on screen are given to end.
const SETTLE_MS = 2000;
const FLIGHT_URL = "/api/v1/airframes/af-kilo/flights/fl-600";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * Plays the flight at ×120 through `count` refreshes of its record and answers the longest task of
 * the page's thread meanwhile, how many reached 50 ms, the largest step of the second shown
 * between two frames and the longest frame.
 */
async function throughRefreshes(browser, page, count, explain = false) {
  const context = page.context();
  await page.getByLabel("Speed", { exact: true }).selectOption(String(FAST));
  if ((await page.getByRole("button", { name: "Pause" }).count()) === 0) await page.getByRole("button", { name: /^Play/ }).click();
  await page.getByRole("button", { name: "Pause" }).waitFor();
  await page.evaluate(() => {
    const frames = (window.__frames = []);
    const step = (now) => {
      frames.push([now, document.querySelector('[data-testid="playback-time"]')?.textContent ?? "0:00"]);
      if (!window.__framesDone) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const categories = explain ? ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "v8", "blink"] : ["toplevel"];
  await browser.startTracing(page, { categories });
  let seen = 0;
  const answered = new Promise((resolve) => {
    const onResponse = (response) => {
      if (new URL(response.url()).pathname !== FLIGHT_URL) return;
      seen += 1;
      if (seen === count) {
        context.off("response", onResponse);
        resolve();
      }
    };
    context.on("response", onResponse);
  });
  await answered;
  // The body's end, then the page's own work on it.
  await page.waitForTimeout(SETTLE_MS);
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const frames = await page.evaluate(() => {
    window.__framesDone = true;
    return window.__frames;
  });
  return refreshFigures(trace.traceEvents ?? trace, frames, explain);
}

/** What a trace of the refreshes and the frames recorded meanwhile (time, second shown) tell. */
function refreshFigures(events, frames, explain) {
  const tasks = mainTasks(events);
  if (explain) {
    const thread = mainThread(events);
    for (const t of thread.tasks.filter((x) => x.dur >= 50_000)) console.log(`  a task of ${(t.dur / 1000).toFixed(0)} ms: ${inside(events, thread, t)}`);
  }
  let jump = 0;
  let gap = 0;
  for (let k = 1; k < frames.length; k++) {
    jump = Math.max(jump, seconds(frames[k][1]) - seconds(frames[k - 1][1]));
    gap = Math.max(gap, frames[k][0] - frames[k - 1][0]);
  }
  if (seconds(frames[frames.length - 1][1]) <= seconds(frames[0][1])) throw new Error("the playback did not move through the refreshes");
  return {
    longest: Math.max(0, ...tasks.map((t) => t.dur)) / 1000,
    long: tasks.filter((t) => t.dur >= 50_000).length,
    jump,
    gap,
  };
}

// The record's answers handed on by the site, and who waits for the next of them.
let flightAnswers = 0;
// The wall-clock time (ms since the epoch) each answer's last byte went out, as the pages' clock reads it.
const answerTimes = [];
const answerWaiters = new Set();
function flightAnswered(path) {
  if (path !== FLIGHT_URL) return;
  flightAnswers += 1;
  answerTimes.push(performance.timeOrigin + performance.now());
  for (const wake of answerWaiters) wake();
}
const moreAnswers = (count) => {
  const until = flightAnswers + count;
  return new Promise((resolve) => {
    const wake = () => {
      if (flightAnswers < until) return;
      answerWaiters.delete(wake);
      resolve();
    };
    answerWaiters.add(wake);
  });
};

// In the page: plays at ×120 once the charts are drawn, and records each frame's time and second shown.
const PLAY_AND_RECORD = `(() => {
  const speed = document.getElementById("playback-speed");
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(speed, "${FAST}");
  speed.dispatchEvent(new Event("change", { bubbles: true }));
  const play = document.querySelector('[data-testid="playback"] button[aria-pressed]');
  if (play.getAttribute("aria-pressed") !== "true") play.click();
  const frames = (window.__frames = []);
  const step = (now) => {
    frames.push([now, document.querySelector('[data-testid="playback-time"]')?.textContent ?? "0:00"]);
    if (!window.__framesDone) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  return true;
})()`;

/**
 * The same figures in a Chromium without the inspector's network agent (see cdp.mjs): the flight
 * page in a browser (signed in by the session's cookie, a worker reading the record) or under the
 * window (its bridge, the page reading the record, asking the platform through the site's origin).
 */
async function throughRefreshesWithoutInspector(chrome, origin, underWindow, count, explain) {
  if (!underWindow) {
    await chrome.send("Storage.setCookies", { cookies: [{ name: "tdw_session", value: TOKEN, url: origin }] });
  }
  const page = await chrome.newPage();
  try {
    await page.send("Emulation.setDeviceMetricsOverride", { width: 1400, height: 900, deviceScaleFactor: 1, mobile: false });
    await page.send("Page.enable");
    if (underWindow) {
      await page.send("Page.addScriptToEvaluateOnNewDocument", { source: `(${installWindow})(${JSON.stringify({ apiUrl: origin, token: TOKEN })})` });
    }
    await page.send("Page.addScriptToEvaluateOnNewDocument", { source: `(${watchFirstDraw})()` });
    const firstAnswer = flightAnswers;
    await page.send("Page.navigate", { url: `${origin}${FLIGHT_PATH}` });
    await page.waitFor(`document.querySelector('[data-testid="track-charts"]') && !document.querySelector('[data-testid="splash"]') && document.getElementById("playback-speed")`);
    // The first draw after the answer, the answer's end taken from the site (its last byte sent).
    await page.waitFor("window.__drawnAt !== undefined");
    const seen = await page.evaluate("({ drawnAt: performance.timeOrigin + window.__drawnAt, parsedAt: performance.timeOrigin + window.__parsedAt })");
    const draw = { draw: seen.drawnAt - answerTimes[firstAnswer], parse: seen.parsedAt - answerTimes[firstAnswer] };
    await page.evaluate(PLAY_AND_RECORD);
    await page.waitFor(`document.querySelector('[data-testid="playback"] button[aria-pressed="true"]')`);
    const categories = explain ? ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "v8", "blink"] : ["toplevel"];
    const events = await chrome.trace(categories, async () => {
      await moreAnswers(count);
      await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    });
    const frames = await page.evaluate("(() => { window.__framesDone = true; return window.__frames; })()");
    return { ...refreshFigures(events, frames, explain), ...draw };
  } finally {
    await page.close();
  }
}

const platform = await standIn(FLIGHT_SEED);
const server = await site(platform.url, { onAnswer: flightAnswered });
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
const refresh = { browser: [], window: [], browserQuiet: [], windowQuiet: [] };
const chrome = await launchWithoutInspector();
try {
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
    await context.addCookies([{ name: "tdw_session", value: TOKEN, url: server.origin }]);
    const page = await context.newPage();
    await page.addInitScript(watchFirstDraw);
    // The answer's end from the browser's own timing of the request, which a worker may have made
    // (its requests are not in the page's resource timing), in the page's clock.
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === FLIGHT_URL);
    await page.goto(`${server.origin}${FLIGHT_PATH}`);
    await page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 60_000 });
    const timing = (await answer).request().timing();
    const { drawnAt, parsedAt, origin } = await page.evaluate(() => ({ drawnAt: window.__drawnAt, parsedAt: window.__parsedAt, origin: performance.timeOrigin }));
    const answeredAt = timing.startTime + timing.responseEnd - origin;
    draws.push(drawnAt - answeredAt);
    parses.push(parsedAt - answeredAt);
    answers.push(answeredAt);

    await page.getByLabel("Speed", { exact: true }).selectOption(String(FAST));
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
    if (!quietOnly) {
      if (detail && run === 0) console.log("in a browser, the refreshes' long tasks:");
      refresh.browser.push(await throughRefreshes(browser, page, refreshes, detail && run === 0));
    }
    await context.close();

    // Under the program's window: its bridge, the platform asked directly with the program's token.
    if (!quietOnly) {
      const windowContext = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await windowContext.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
      const windowPage = await windowContext.newPage();
      await windowPage.addInitScript(installWindow, { apiUrl: platform.url, token: TOKEN });
      await windowPage.goto(`${server.origin}${FLIGHT_PATH}`);
      await windowPage.getByTestId("track-charts").waitFor({ timeout: 60_000 });
      // The window's opening animation stands over the page for its first two seconds.
      await windowPage.getByTestId("splash").waitFor({ state: "detached" });
      if (detail && run === 0) console.log("under the window, the refreshes' long tasks:");
      refresh.window.push(await throughRefreshes(browser, windowPage, refreshes, detail && run === 0));
      await windowContext.close();
    }

    if (detail && run === 0) console.log("in a browser without the inspector's network agent, the refreshes' long tasks:");
    refresh.browserQuiet.push(await throughRefreshesWithoutInspector(chrome, server.origin, false, refreshes, detail && run === 0));
    if (detail && run === 0) console.log("under the window without the inspector's network agent, the refreshes' long tasks:");
    refresh.windowQuiet.push(await throughRefreshesWithoutInspector(chrome, server.origin, true, refreshes, detail && run === 0));
  }
} finally {
  await browser.close();
  await chrome.close();
  server.close();
  await platform.stop();
}
const load = loadavg().map((l) => l.toFixed(2)).join(" ");
console.log(`machine: ${cpus().length} cores, load ${load}`);
console.log(`recorder view, first draw after the answer: ${median(draws).toFixed(0)} ms (goal 200 ms; runs ${draws.map((d) => d.toFixed(0)).join(", ")})`);
console.log(`  of which the browser's own share (the body handed to the page and parsed): ${median(parses).toFixed(0)} ms (runs ${parses.map((d) => d.toFixed(0)).join(", ")}); the pages' drawing: ${median(draws.map((d, k) => d - parses[k])).toFixed(0)} ms (runs ${draws.map((d, k) => (d - parses[k]).toFixed(0)).join(", ")})`);
console.log(`  the answer itself (4 MB) arrived ${median(answers).toFixed(0)} ms after the page's start`);
console.log(`playback at ×${FAST}: ${median(rates).toFixed(1)} frames per second (goal 55; runs ${rates.map((r) => r.toFixed(1)).join(", ")}), longest frame ${median(worst).toFixed(0)} ms`);
for (const [name, list] of [
  ...(quietOnly ? [] : [["in a browser (a worker reads it), driven by Playwright", refresh.browser]]),
  ...(quietOnly ? [] : [["under the window (the page reads it), driven by Playwright", refresh.window]]),
  ["in a browser, without the inspector's network agent (what a reader's page pays)", refresh.browserQuiet],
  ["under the window, without the inspector's network agent (what the pilot's window pays)", refresh.windowQuiet],
]) {
  const runsOf = (key, digits = 0) => list.map((r) => r[key].toFixed(digits)).join(", ");
  console.log(`${refreshes} refreshes of the record while playing at ×${FAST}, ${name}:`);
  console.log(`  longest task of the page's thread ${median(list.map((r) => r.longest)).toFixed(0)} ms (goal 50 ms; runs ${runsOf("longest")}), tasks of 50 ms or more ${median(list.map((r) => r.long))} (runs ${runsOf("long")})`);
  if (list[0].draw !== undefined) {
    console.log(`  first draw after the answer ${median(list.map((r) => r.draw)).toFixed(0)} ms (goal 200 ms; runs ${runsOf("draw")}), of which the body handed to the page and parsed ${median(list.map((r) => r.parse)).toFixed(0)} ms (runs ${runsOf("parse")})`);
  }
  console.log(`  largest step of the second shown ${median(list.map((r) => r.jump)).toFixed(0)} s (goal ${2 * STEP_S} s, two of the clock's steps; runs ${runsOf("jump")}), longest frame ${median(list.map((r) => r.gap)).toFixed(0)} ms (runs ${runsOf("gap")})`);
}
