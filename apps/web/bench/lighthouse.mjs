// Lighthouse's performance and accessibility scores of the main routes, in a browser against the
// stand-in platform. Run by hand after `npm run build` and a build of the stand-in platform:
//   node bench/lighthouse.mjs [--runs N]
// It prints one line per route (the median of the runs) and the first page's JavaScript (gzip).
import { readFile, readdir } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import * as chromeLauncher from "chrome-launcher";
import lighthouse from "lighthouse";
import { site, standIn } from "./support.mjs";

const web = join(import.meta.dirname, "..");
const dist = join(web, "dist");
const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 3;
const ROUTES = process.env.ROUTES ? process.env.ROUTES.split(",") : ["/settings", "/pc", "/setup"];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const platform = await standIn({ members: [{ id: "m-pilot", handle: "kestrel", token: "bench-token", profile: { welcomed_at: "2026-11-02T19:04:00Z" } }] });
const web_ = await site(platform.url, { gzip: true });
const chrome = await chromeLauncher.launch({
  chromePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  chromeFlags: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const entry = (await readdir(join(dist, "assets"))).find((n) => /^index-.*\.js$/.test(n));
  const first = gzipSync(await readFile(join(dist, "assets", entry))).length;
  console.log(`machine: ${cpus().length} cores, load ${loadavg()[0].toFixed(1)}; first page JavaScript ${(first / 1024).toFixed(1)} KB gzip (entry chunk)`);
  for (const route of ROUTES) {
    const perf = [];
    const a11y = [];
    for (let i = 0; i < runs; i++) {
      const result = await lighthouse(`${web_.origin}${route}`, {
        port: chrome.port, output: "json", logLevel: "error", onlyCategories: ["performance", "accessibility"],
        // Nothing leaves the machine: the web fonts' host is refused.
        blockedUrlPatterns: ["*fonts.googleapis.com*", "*fonts.gstatic.com*", "*maps.googleapis.com*"],
      });
      perf.push(Math.round(result.lhr.categories.performance.score * 100));
      a11y.push(Math.round(result.lhr.categories.accessibility.score * 100));
      if (i === 0) {
        const missed = result.lhr.categories.accessibility.auditRefs
          .filter((r) => r.weight > 0 && result.lhr.audits[r.id].score !== null && result.lhr.audits[r.id].score < 1)
          .map((r) => `${r.id} (${(result.lhr.audits[r.id].details?.items ?? []).map((it) => it.node?.selector ?? "").slice(0, 4).join(" | ")})`);
        if (missed.length > 0) console.log(`${route}: accessibility audits missed: ${missed.join(", ")}`);
      }
    }
    console.log(`${route.padEnd(12)} performance ${median(perf)} (runs ${perf.join(", ")}), accessibility ${median(a11y)}`);
  }
} finally {
  await chrome.kill();
  web_.close();
  await platform.stop();
}
