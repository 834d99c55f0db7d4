// Lighthouse's performance and accessibility scores of every route of the pages, in a browser
// against the stand-in platform. Run by hand after `npm run build` and a build of the stand-in
// platform:
//   [ROUTES=/,/pc] [AS=visitor|signed-in|both] node bench/lighthouse.mjs [--runs N] [--detail]
// Each route is scored as a visitor sees it and then as the seeded pilot does (AS chooses one;
// SIGNED_IN=1 is AS=signed-in). The airframe's pages are those of the pilot's own airframe.
// It prints one line per route (the median of the runs) and the first page's JavaScript (gzip),
// then the measures behind the score (median of the runs) and the audits' own figures that do not
// depend on how busy the machine is (bytes, requests) beside those that do (main-thread time).
import { readFile, readdir } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import * as chromeLauncher from "chrome-launcher";
import lighthouse from "lighthouse";
// puppeteer-core comes with lighthouse, which drives the browser through it.
import puppeteer from "puppeteer-core";
import { FLIGHT_PATH, FLIGHT_SEED, TOKEN } from "./flight-setup.mjs";
import { site, standIn } from "./support.mjs";

const web = join(import.meta.dirname, "..");
const dist = process.env.WEB_DIST ?? join(web, "dist");
const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 3;
// --detail adds the first run's long tasks and each script's time, to find what blocks.
const detail = process.argv.includes("--detail");
// The route table of the pages, with the seeded airframe, flight and an invitation's code.
const ROUTE_TABLE = [
  "/", "/guide", "/privacy", "/welcome", "/setup", "/settings", "/account", "/admin", "/logbook", "/schedule", "/transfers",
  "/airframes/", "/airframes/af-kilo", "/airframes/af-kilo/preflight", "/airframes/af-kilo/schedule", "/airframes/af-kilo/members",
  "/airframes/af-kilo/settings", "/airframes/af-kilo/history", "/airframes/af-kilo/ledger", "/airframes/af-kilo/maintenance",
  FLIGHT_PATH, "/invites/bench-code", "/pc", "/pc/log", "/pc/returns", "/pc/settings",
];
const ROUTES = process.env.ROUTES ? process.env.ROUTES.split(",") : ROUTE_TABLE;
const AS = process.env.AS ?? (process.env.SIGNED_IN ? "signed-in" : "both");
if (!["visitor", "signed-in", "both"].includes(AS)) throw new Error(`AS is visitor, signed-in or both, not ${AS}`);
const READERS = AS === "both" ? ["visitor", "signed-in"] : [AS];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The pilot owns one airframe (the flight bench's), so its pages can be scored too, e.g.
// SIGNED_IN=1 ROUTES=/airframes/af-kilo,/airframes/af-kilo/schedule.
const platform = await standIn(FLIGHT_SEED);
const web_ = await site(platform.url, { gzip: true });
const chrome = await chromeLauncher.launch({
  chromePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  chromeFlags: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
// Signed in, the pages are scored as the pilot sees them: the session is the browser's cookie, as a
// signed-in browser holds it, so that the pages' workers send it as well (a header added to the
// page's own requests does not reach them).
async function signIn() {
  const browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${chrome.port}` });
  const page = await browser.newPage();
  await page.setCookie({ name: "tdw_session", value: TOKEN, url: web_.origin });
  // A signed-in browser also holds the mark the pages leave in its storage once the pilot answered.
  await page.goto(`${web_.origin}/privacy`);
  await page.evaluate(() => localStorage.setItem("tdw.signed-in", "1"));
  await page.close();
  await browser.disconnect();
}
try {
  const entry = (await readdir(join(dist, "assets"))).find((n) => /^index-.*\.js$/.test(n));
  const first = gzipSync(await readFile(join(dist, "assets", entry))).length;
  console.log(`machine: ${cpus().length} cores, load ${loadavg()[0].toFixed(1)}; first page JavaScript ${(first / 1024).toFixed(1)} KB gzip (entry chunk)`);
  const scores = [];
  for (const reader of READERS) {
  if (reader === "signed-in") await signIn();
  for (const route of ROUTES) {
    const perf = [];
    const a11y = [];
    const figures = {};
    const keep = (name, value) => (figures[name] ??= []).push(value);
    for (let i = 0; i < runs; i++) {
      const result = await lighthouse(`${web_.origin}${route}`, {
        port: chrome.port, output: "json", logLevel: "error", onlyCategories: ["performance", "accessibility"],
        // Nothing leaves the machine: the web fonts' host is refused.
        blockedUrlPatterns: ["*fonts.googleapis.com*", "*fonts.gstatic.com*", "*maps.googleapis.com*"],
      });
      perf.push(Math.round(result.lhr.categories.performance.score * 100));
      const audits = result.lhr.audits;
      for (const id of ["first-contentful-paint", "largest-contentful-paint", "total-blocking-time", "speed-index", "max-potential-fid"]) keep(`${id} ms`, audits[id].numericValue);
      keep("cumulative-layout-shift", audits["cumulative-layout-shift"].numericValue);
      keep("main-thread work ms", audits["mainthread-work-breakdown"].numericValue);
      keep("script bootup ms", audits["bootup-time"].numericValue);
      keep("bytes transferred KB", audits["total-byte-weight"].numericValue / 1024);
      keep("requests", audits["network-requests"].details.items.length);
      keep("render-blocking requests", audits["render-blocking-resources"]?.details?.items?.length ?? 0);
      keep("unused JavaScript KB", (audits["unused-javascript"]?.details?.overallSavingsBytes ?? 0) / 1024);
      if (i === 0) {
        const lcp = audits["largest-contentful-paint-element"]?.details?.items?.[0]?.items?.[0]?.node?.snippet;
        if (lcp) console.log(`${route}: the largest paint is ${lcp.slice(0, 120)}`);
        const phases = audits["largest-contentful-paint-element"]?.details?.items?.[1]?.items;
        if (phases) console.log(`${route}: its phases ${phases.map((p) => `${p.phase} ${Math.round(p.timing)} ms`).join(", ")}`);
        const work = audits["mainthread-work-breakdown"].details.items.map((it) => `${it.groupLabel} ${Math.round(it.duration)}`).join(", ");
        console.log(`${route}: main thread ${work}`);
        if (detail) {
          const short = (url) => (url ?? "").replace(web_.origin, "").slice(0, 60);
          const tasks = audits["long-tasks"]?.details?.items ?? [];
          console.log(`${route}: long tasks ${tasks.map((t) => `${Math.round(t.startTime)}+${Math.round(t.duration)} ${short(t.url)}`).join(" | ")}`);
          const scripts = audits["bootup-time"]?.details?.items ?? [];
          console.log(`${route}: scripts ${scripts.map((t) => `${short(t.url)} ${Math.round(t.scripting)}/${Math.round(t.scriptParseCompile)}`).join(" | ")}`);
        }
        const shifts = audits["layout-shifts"]?.details?.items ?? [];
        if (shifts.length) console.log(`${route}: layout shifts ${shifts.map((it) => `${it.score.toFixed(3)} ${it.node?.selector ?? ""}`).join(" | ")}`);
      }
      a11y.push(Math.round(result.lhr.categories.accessibility.score * 100));
      if (i === 0) {
        const missed = result.lhr.categories.accessibility.auditRefs
          .filter((r) => r.weight > 0 && result.lhr.audits[r.id].score !== null && result.lhr.audits[r.id].score < 1)
          .map((r) => `${r.id} (${(result.lhr.audits[r.id].details?.items ?? []).map((it) => it.node?.selector ?? "").slice(0, 4).join(" | ")})`);
        if (missed.length > 0) console.log(`${route}: accessibility audits missed: ${missed.join(", ")}`);
      }
    }
    console.log(`${route.padEnd(12)} ${reader}: performance ${median(perf)} (runs ${perf.join(", ")}), accessibility ${median(a11y)} (load ${loadavg()[0].toFixed(1)})`);
    for (const [name, values] of Object.entries(figures)) console.log(`  ${name.padEnd(26)} ${median(values).toFixed(name === "cumulative-layout-shift" ? 3 : 0)} (runs ${values.map((v) => v.toFixed(name === "cumulative-layout-shift" ? 3 : 0)).join(", ")})`);
    scores.push({ route, reader, performance: median(perf), accessibility: median(a11y), tbt: median(figures["total-blocking-time ms"]) });
  }
  }
  // The goal of every route: performance 95 or more and accessibility 100 (on a quiet machine).
  console.log(`\nsummary (load ${loadavg()[0].toFixed(1)}; goal performance >= 95, accessibility 100):`);
  for (const r of scores) {
    const miss = r.performance < 95 || r.accessibility < 100 ? "  <- below the goal" : "";
    console.log(`  ${`${r.route} (${r.reader})`.padEnd(48)} performance ${String(r.performance).padStart(3)}, accessibility ${String(r.accessibility).padStart(3)}, blocking ${Math.round(r.tbt)} ms${miss}`);
  }
} finally {
  await chrome.kill();
  web_.close();
  await platform.stop();
}
