// The page's main thread in a Chromium trace: its outermost tasks, and what a task was made of.

/** The tasks of the page's main thread in a trace: the busiest renderer main thread's outermost tasks. */
export function mainTasks(events) {
  return mainThread(events).tasks;
}

export function mainThread(events) {
  const names = events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  let best = null;
  for (const n of names) {
    const mine = events
      .filter((e) => e.pid === n.pid && e.tid === n.tid && e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask"))
      .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
    const tasks = [];
    for (const e of mine) {
      const last = tasks[tasks.length - 1];
      if (last && e.ts < last.ts + last.dur) continue; // nested
      tasks.push({ ts: e.ts, dur: e.dur ?? 0 });
    }
    const busy = tasks.reduce((s, t) => s + t.dur, 0);
    if (!best || busy > best.busy) best = { busy, tasks, pid: n.pid, tid: n.tid };
  }
  return best ?? { tasks: [] };
}

/** What a task of the main thread was made of: the time of each kind of event in it, and the scripts' functions. */
export function inside(events, thread, task) {
  const mine = events.filter((e) => e.pid === thread.pid && e.tid === thread.tid && e.ph === "X" && e.ts >= task.ts && e.ts < task.ts + task.dur);
  const byName = new Map();
  for (const e of mine) if (e.dur && e.name !== "RunTask" && e.name !== "ThreadControllerImpl::RunTask") byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
  const kinds = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, ms]) => `${k} ${ms.toFixed(0)}`);
  const calls = [...new Set(mine.filter((e) => e.args?.data?.functionName || e.args?.data?.url).map((e) => `${e.name}:${(e.args.data.url ?? "").split("/").pop()}${e.args.data.functionName ? `#${e.args.data.functionName}` : ""}`))].slice(0, 8);
  return `${kinds.join(", ")} | ${calls.join(" ")}`;
}

/** "1:02:05" or "4:05" as seconds. */
export const seconds = (clock) => clock.split(":").reduce((s, part) => s * 60 + Number(part), 0);

