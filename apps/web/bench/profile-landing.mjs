// The main thread of the landing page (`/`, signed out) under Chrome's trace: its load (from the
// navigation to three seconds after it) and then five seconds of the page left alone, when only
// the masthead's loop should run. For each it prints the main thread's busy time, its share of
// scripting and of rendering (style, layout, paint), the longest task and the tasks of 50 ms or
// more. Run by hand like lighthouse.mjs:
//   node bench/profile-landing.mjs [--runs N] [--mobile]
// `--mobile` uses Lighthouse's phone screen (412 × 823 at 1.75); otherwise 1350 × 940.
import { cpus, loadavg } from "node:os";
import { chromium } from "playwright-core";
import { site, standIn } from "./support.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 3;
const mobile = process.argv.includes("--mobile");
const LOAD_MS = 3000;
const STEADY_MS = 5000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const SCRIPT = new Set(["FunctionCall", "FireAnimationFrame", "TimerFire", "EvaluateScript", "v8.evaluateModule", "EventDispatch", "RunMicrotasks", "v8.compile", "v8.compileModule", "ParseHTML"]);
const RENDER = new Set(["UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "Commit", "UpdateLayer", "PaintImage", "HitTest"]);

/** The main thread's tasks of the page's renderer, and the outermost script and render events in them. */
function mainThread(events) {
  const names = events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  let best = null;
  for (const n of names) {
    const mine = events.filter((e) => e.pid === n.pid && e.tid === n.tid && e.ph === "X");
    const busy = mine.filter((e) => e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask").reduce((s, e) => s + (e.dur ?? 0), 0);
    if (!best || busy > best.busy) best = { busy, mine };
  }
  const mine = (best?.mine ?? []).sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const tasks = [];
  for (const e of mine) {
    if (e.name !== "RunTask" && e.name !== "ThreadControllerImpl::RunTask") continue;
    const last = tasks[tasks.length - 1];
    if (last && e.ts < last.ts + last.dur) continue; // nested
    tasks.push({ ts: e.ts, dur: e.dur ?? 0, script: 0, render: 0 });
  }
  // The outermost script and render events, each credited to its task.
  let k = 0;
  let open = { script: -1, render: -1 };
  for (const e of mine) {
    const kind = SCRIPT.has(e.name) ? "script" : RENDER.has(e.name) ? "render" : null;
    if (!kind) continue;
    while (k < tasks.length && tasks[k].ts + tasks[k].dur < e.ts) k++;
    const task = tasks[k];
    if (!task || e.ts < task.ts) continue;
    if (e.ts < open[kind]) continue; // inside one already counted
    task[kind] += e.dur ?? 0;
    open[kind] = e.ts + (e.dur ?? 0);
  }
  return { tasks, events: mine };
}

/** The time of each kind of event inside the window (nested kinds each counted whole). */
function kinds(events, from, to) {
  const byName = new Map();
  for (const e of events) if (e.ts >= from && e.ts < to && e.dur) byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
  return [...byName].sort((a, b) => b[1] - a[1]).slice(0, 14);
}

function sum(tasks, from, to) {
  const inside = tasks.filter((t) => t.ts >= from && t.ts < to);
  const ms = (us) => us / 1000;
  return {
    busy: ms(inside.reduce((s, t) => s + t.dur, 0)),
    script: ms(inside.reduce((s, t) => s + t.script, 0)),
    render: ms(inside.reduce((s, t) => s + t.render, 0)),
    longest: ms(Math.max(0, ...inside.map((t) => t.dur))),
    long: inside.filter((t) => t.dur >= 50_000).length,
    blocking: ms(inside.reduce((s, t) => s + Math.max(0, t.dur - 50_000), 0)),
  };
}

const platform = await standIn({ members: [] });
const web = await site(platform.url, { gzip: true });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const load = [];
const steady = [];
try {
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext(mobile ? { viewport: { width: 412, height: 823 }, deviceScaleFactor: 1.75, isMobile: true } : { viewport: { width: 1350, height: 940 } });
    await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
    const page = await context.newPage();
    await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "toplevel", "v8.execute", "blink", "loading"] });
    const began = Date.now();
    await page.goto(`${web.origin}/`);
    await page.waitForTimeout(Math.max(0, LOAD_MS - (Date.now() - began)) + STEADY_MS);
    const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
    const events = trace.traceEvents ?? trace;
    const { tasks, events: mine } = mainThread(events);
    const nav = events.find((e) => e.name === "navigationStart" && e.args?.data?.isLoadingMainFrame)?.ts ?? tasks[0]?.ts ?? 0;
    load.push(sum(tasks, nav, nav + LOAD_MS * 1000));
    steady.push(sum(tasks, nav + LOAD_MS * 1000, nav + (LOAD_MS + STEADY_MS) * 1000));
    if (run === 0 && process.argv.includes("--detail")) {
      for (const [name, from, to] of [["load", nav, nav + LOAD_MS * 1000], ["left alone", nav + LOAD_MS * 1000, nav + (LOAD_MS + STEADY_MS) * 1000]]) {
        console.log(`${name}, by kind of event (ms): ${kinds(mine, from, to).map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join(", ")}`);
      }
      for (const t of tasks.filter((x) => x.dur >= 30_000 && x.ts < nav + LOAD_MS * 1000)) {
        const inner = kinds(mine.filter((e) => e.name !== "RunTask" && e.name !== "ThreadControllerImpl::RunTask"), t.ts, t.ts + t.dur).slice(0, 6);
        const urls = [...new Set(mine.filter((e) => e.ts >= t.ts && e.ts < t.ts + t.dur && (e.args?.data?.url || e.args?.data?.functionName)).map((e) => `${e.name}:${(e.args.data.url ?? "").split("/").pop()}${e.args.data.functionName ? `#${e.args.data.functionName}` : ""}`))].slice(0, 6);
        console.log(`  a task of ${(t.dur / 1000).toFixed(0)} ms at ${((t.ts - nav) / 1000).toFixed(0)} ms: ${inner.map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join(", ")} | ${urls.join(" ")}`);
      }
    }
    await context.close();
  }
} finally {
  await browser.close();
  web.close();
  await platform.stop();
}
const line = (name, xs, per = 1) => {
  // Times are per second of the window when `per` is its length in seconds; the longest and the count stand as they are.
  const f = (k) => `${(median(xs.map((x) => x[k])) / (k === "longest" || k === "long" ? 1 : per)).toFixed(k === "long" ? 0 : 1)}`;
  console.log(`${name}: busy ${f("busy")} ms (scripting ${f("script")}, rendering ${f("render")}), longest task ${f("longest")} ms, ${f("long")} tasks ≥ 50 ms, ${f("blocking")} ms over 50 ms`);
  console.log(`  busy runs: ${xs.map((x) => (x.busy / per).toFixed(1)).join(", ")}`);
};
console.log(`machine: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(2)).join(" ")}; ${mobile ? "phone" : "desktop"} screen; median of ${runs}`);
line(`load (first ${LOAD_MS / 1000} s)`, load);
line(`left alone (${STEADY_MS / 1000} s), per second`, steady, STEADY_MS / 1000);
