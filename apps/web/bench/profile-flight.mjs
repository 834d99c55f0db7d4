// One load of the longest track's recorder view under the DevTools profiler: prints the functions
// that took the most of the main thread (self and total time) from the page's start to the charts'
// first draw. Run by hand like flight.mjs (the names are the built chunks'; their source maps in
// dist/assets give the source lines):
//   node bench/profile-flight.mjs [--top N]
import { chromium } from "playwright-core";
import { FLIGHT_PATH, FLIGHT_SEED, TOKEN, watchFirstDraw } from "./flight-setup.mjs";
import { site, standIn } from "./support.mjs";

const top = Number(process.argv[process.argv.indexOf("--top") + 1]) || 25;
const platform = await standIn(FLIGHT_SEED);
const server = await site(platform.url);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  await context.addCookies([{ name: "tdw_session", value: TOKEN, url: server.origin }]);
  const page = await context.newPage();
  await page.addInitScript(watchFirstDraw);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  await page.goto(`${server.origin}${FLIGHT_PATH}`);
  await page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 60_000 });
  const { profile } = await cdp.send("Profiler.stop");
  const marks = await page.evaluate(() => {
    const answer = performance.getEntriesByType("resource").find((e) => e.name.includes("/flights/fl-600"));
    return { answerEnd: answer?.responseEnd, parsedAt: window.__parsedAt, drawnAt: window.__drawnAt };
  });
  // Self and total time of each function over the whole load (the answer and the first draw are
  // printed above them, in the page's own clock).
  const self = new Map();
  const total = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (n) => `${n.callFrame.functionName || "(anonymous)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber + 1}:${n.callFrame.columnNumber + 1}`;
  const add = (map, key, ms) => map.set(key, (map.get(key) ?? 0) + ms);
  for (let k = 0; k < profile.samples.length; k++) {
    const ms = (profile.timeDeltas[k + 1] ?? 0) / 1000;
    const n = byId.get(profile.samples[k]);
    add(self, name(n), ms);
    const seen = new Set();
    for (let id = n.id; id !== undefined; id = parent.get(id)) {
      const key = name(byId.get(id));
      if (!seen.has(key)) add(total, key, ms);
      seen.add(key);
    }
  }
  console.log(JSON.stringify(marks));
  console.log("self:");
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${ms.toFixed(1).padStart(8)} ms  ${key}`);
  console.log("total:");
  for (const [key, ms] of [...total].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${ms.toFixed(1).padStart(8)} ms  ${key}`);
} finally {
  await browser.close();
  server.close();
  await platform.stop();
}
