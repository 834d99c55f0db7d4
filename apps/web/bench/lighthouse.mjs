// Lighthouse's performance and accessibility scores of the main routes, in a browser against the
// stand-in platform. Run by hand after `npm run build` and a build of the stand-in platform:
//   node bench/lighthouse.mjs [--runs N]
// It prints one line per route (the median of the runs) and the first page's JavaScript (gzip).
import { spawn } from "node:child_process";
import { mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { createServer, request as forward } from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { gzipSync } from "node:zlib";
import * as chromeLauncher from "chrome-launcher";
import lighthouse from "lighthouse";

const web = join(import.meta.dirname, "..");
const dist = join(web, "dist");
const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 3;
const ROUTES = process.env.ROUTES ? process.env.ROUTES.split(",") : ["/settings", "/pc", "/setup"];
const program = process.env.STAND_IN_PLATFORM ?? join(web, "..", "..", "build", "tools", "stand-in-platform", "stand-in-platform");

async function standIn() {
  const dir = await mkdtemp(join(tmpdir(), "bench-stand-in-"));
  await writeFile(join(dir, "seed.json"), JSON.stringify({ members: [{ id: "m-pilot", handle: "kestrel", token: "bench-token", profile: { welcomed_at: "2026-11-02T19:04:00Z" } }] }));
  const child = spawn(program, ["--port", "0", "--seed", join(dir, "seed.json")], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve) => createInterface({ input: child.stdout }).on("line", (l) => /^http:/.test(l) && resolve(l.trim())));
  return { url, stop: async () => { child.kill("SIGTERM"); await rm(dir, { recursive: true, force: true }); } };
}

function site(platform) {
  const server = createServer(async (req, res) => {
    if (/^\/(api|releases|healthz)(\/|$|\?)/.test(req.url)) {
      const out = forward(new URL(req.url, platform), { method: req.method, headers: { ...req.headers, host: new URL(platform).host } }, (a) => {
        res.writeHead(a.statusCode, a.headers);
        a.pipe(res);
      });
      req.pipe(out);
      return;
    }
    const path = req.url.split("?")[0];
    // The public pages as the site serves them, prerendered; every other path gets the window's page.
    const pub = { "/": "index.html", "/guide": "guide/index.html", "/privacy": "privacy/index.html" }[path.replace(/(.)\/$/, "$1")];
    const file = path.startsWith("/assets/") ? join(dist, path) : join(dist, pub ?? "app.html");
    try {
      const body = await readFile(file);
      const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html";
      res.writeHead(200, { "content-type": type, "content-encoding": "gzip" });
      res.end(gzipSync(body));
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const platform = await standIn();
const web_ = await site(platform.url);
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
