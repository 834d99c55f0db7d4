// What moves and what paints largest while a route loads, on Lighthouse's phone (4x slower CPU,
// 150 ms round trips, 1.6 Mbit/s), from the browser's own layout-shift and largest-contentful-paint
// entries: Lighthouse 12's audits of them fail with this Chromium, so its bench cannot name them.
//   [SIGNED_IN=1] [HOLD=regex] [REQS=1] node bench/shifts.mjs /route [/route ...]
// HOLD holds the requests it matches for 3 s (an answer that comes late); REQS lists the requests
// with the time each ended. Run by hand after `npm run build` and a build of the stand-in platform.
import { chromium } from "playwright-core";
import { FLIGHT_SEED, TOKEN } from "./flight-setup.mjs";
import { site, standIn } from "./support.mjs";

const routes = process.argv.slice(2);
const platform = await standIn(FLIGHT_SEED);
const web = await site(platform.url, { gzip: true });
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  for (const route of routes) {
    const context = await browser.newContext({ viewport: { width: 412, height: 823 }, deviceScaleFactor: 1.75, isMobile: true, hasTouch: true });
    if (process.env.SIGNED_IN) await context.addCookies([{ name: "tdw_session", value: TOKEN, url: web.origin }]);
    if (process.env.SIGNED_IN) await context.addInitScript(() => localStorage.setItem("tdw.signed-in", "1"));
    await context.route(/fonts\.g|maps\.googleapis/, (r) => r.abort());
    let release = () => {};
    const held = new Promise((r) => (release = r));
    if (process.env.HOLD) await context.route(new RegExp(process.env.HOLD), async (r) => { await held; await r.continue(); });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 150, downloadThroughput: (1.6 * 1024 * 1024) / 8, uploadThroughput: (750 * 1024) / 8 });
    const start = Date.now();
    const requests = [];
    page.on("requestfinished", (r) => requests.push(`${Date.now() - start} ${r.url().replace(web.origin, "")}`));
    await page.addInitScript(() => {
      const name = (n) => {
        if (!n || !n.tagName) return String(n?.nodeName);
        let s = n.tagName.toLowerCase();
        if (n.dataset?.testid) s += `[${n.dataset.testid}]`;
        if (typeof n.className === "string" && n.className) s += `.${n.className.split(" ").slice(0, 3).join(".")}`;
        return `${s} "${(n.textContent || "").slice(0, 40)}"`;
      };
      const box = (r) => `${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}x${Math.round(r.height)}`;
      window.__shifts = [];
      window.__lcp = [];
      new PerformanceObserver((l) => {
        for (const e of l.getEntries()) window.__shifts.push({ t: Math.round(e.startTime), v: e.value.toFixed(4), src: e.sources.map((s) => `${name(s.node)} ${box(s.previousRect)} → ${box(s.currentRect)}`) });
      }).observe({ type: "layout-shift", buffered: true });
      new PerformanceObserver((l) => {
        for (const e of l.getEntries()) window.__lcp.push({ t: Math.round(e.startTime), size: e.size, el: name(e.element) });
      }).observe({ type: "largest-contentful-paint", buffered: true });
    });
    if (process.env.HOLD) {
      await page.goto(`${web.origin}${route}`);
      await page.waitForTimeout(3000);
      release();
    } else {
      await page.goto(`${web.origin}${route}`);
    }
    // The network is quiet while the slowed entry script runs: the page has loaded once it has asked
    // who is signed in and the requests after that have ended.
    await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => e.name.includes("/api/v1/me")));
    await page.waitForLoadState("networkidle");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const seen = await page.evaluate(() => ({ shifts: window.__shifts, lcp: window.__lcp }));
    console.log(`== ${route}`);
    for (const s of seen.shifts) console.log(`shift at ${s.t} ms: ${s.v}\n   ${s.src.join("\n   ")}`);
    for (const l of seen.lcp) console.log(`largest paint at ${l.t} ms, ${l.size} px²: ${l.el}`);
    if (process.env.REQS) console.log(requests.join("\n"));
    await context.close();
  }
} finally {
  await browser.close();
  web.close();
  await platform.stop();
}
