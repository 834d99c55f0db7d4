#!/usr/bin/env python3
"""The kernel's view of the program's main thread while the load bench runs.

Run as root beside the bench (the kernel's tracing folder needs it):

    scripts/with-desktop build/bench/load/load-bench --seconds 120 &
    sudo bench/load/wakeup-trace.py --seconds 120

It waits for the program to start, records for --seconds with the kernel's event tracer (the
main thread's switches, wake-ups and moves between cores, the timers it arms, every expiry of a
sleeper's timer, each core's timer interrupts and idle states), then lists every time the main
thread slept longer than --over ms. The loop's probe wakes the thread every 4 ms, so a longer
sleep is a wake-up that came late; for each it shows where the time went:

  armed    the timer the thread armed before it slept: when it was due (its soft expiry, after
           which the kernel may fire it, and its hard expiry);
  fired    when the timer interrupt of its core ran the expiry (late: the core did not take the
           interrupt in time: halted by the host, or interrupts off);
  woken    when the thread was made runnable, and on which core;
  ran      when it was switched in (wait: runnable and not run);
  between  what the core it ran on did from the wake-up to the switch: the time in each kind of
           softirq, and the longest stretch in which nothing at all was recorded on that core
           (the core not running: taken by the host, on a virtual machine).

The raw trace stays in --out (default /tmp/wakeup-trace.txt) for a closer look.
"""

import argparse
import os
import re
import sys
import time

TRACING = "/sys/kernel/tracing"


def write(name, text):
    with open(os.path.join(TRACING, name), "w") as f:
        f.write(text)


def program_pid(name, wait_s):
    deadline = time.monotonic() + wait_s
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                continue
            if os.path.basename(exe) == name:
                return int(entry)
        time.sleep(0.2)
    return None


def symbol(name):
    with open("/proc/kallsyms") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[2] == name:
                return int(parts[0], 16)
    return None


def record(pid, seconds, out):
    if not os.path.exists(os.path.join(TRACING, "tracing_on")):
        sys.exit(f"no tracer at {TRACING}: mount it with `mount -t tracefs nodev {TRACING}`")
    wakeup = symbol("hrtimer_wakeup")
    if not wakeup:
        sys.exit("hrtimer_wakeup is not in /proc/kallsyms (run as root)")
    write("tracing_on", "0")
    write("current_tracer", "nop")
    write("set_event", "")
    write("trace", "")
    write("trace_clock", "mono")
    write("buffer_size_kb", "32768")
    try:
        write("options/hash-ptr", "0")
    except OSError:
        pass
    events = {
        "sched/sched_switch": f"prev_pid == {pid} || next_pid == {pid}",
        "sched/sched_waking": f"pid == {pid}",
        "sched/sched_wakeup": f"pid == {pid}",
        "sched/sched_migrate_task": f"pid == {pid}",
        "timer/hrtimer_start": f"common_pid == {pid}",
        "timer/hrtimer_cancel": f"common_pid == {pid}",
        "timer/hrtimer_expire_entry": f"function == 0x{wakeup:x}",
        "irq_vectors/local_timer_entry": None,
        "irq/softirq_entry": None,
        "irq/softirq_exit": None,
        "power/cpu_idle": None,
    }
    for event, condition in events.items():
        base = os.path.join("events", event)
        if not os.path.exists(os.path.join(TRACING, base)):
            print(f"no event {event} on this kernel", file=sys.stderr)
            continue
        write(os.path.join(base, "filter"), condition or "0")  # "0" clears a filter
        write(os.path.join(base, "enable"), "1")
    write("tracing_on", "1")
    time.sleep(seconds)
    write("tracing_on", "0")
    with open(os.path.join(TRACING, "trace")) as src, open(out, "w") as dst:
        for line in src:
            dst.write(line)
    for event in events:
        path = os.path.join(TRACING, "events", event, "enable")
        if os.path.exists(path):
            write(os.path.join("events", event, "enable"), "0")
    write("trace", "")
    write("buffer_size_kb", "1408")


LINE = re.compile(r"^\s*(?P<task>.+?)-(?P<tid>\d+)\s+\[(?P<cpu>\d+)\]\s+\S+\s+(?P<ts>\d+\.\d+):\s+"
                  r"(?P<event>\w+):\s+(?P<rest>.*)$")


def fields(rest):
    return dict(re.findall(r"(\w+)=(\S+)", rest))


def analyse(path, pid, over_ms):
    ms = lambda a, b: (b - a) * 1000.0
    sleeping_since = None
    armed = None  # (soft, hard) in seconds on the mono clock
    timer = None
    fired = woken = None
    idle_exit = {}  # cpu -> last exit from idle
    sleep_cpu = None
    gaps = []
    with open(path) as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            ts = float(m["ts"])
            cpu = int(m["cpu"])
            event = m["event"]
            rest = m["rest"]
            f_ = fields(rest)
            if event == "cpu_idle":
                if f_.get("state") == "4294967295":
                    idle_exit[cpu] = ts
            elif event == "hrtimer_start" and int(m["tid"]) == pid:
                timer = f_.get("hrtimer")
                armed = (int(f_["softexpires"]) / 1e9, int(f_["expires"]) / 1e9)
            elif event == "hrtimer_expire_entry" and f_.get("hrtimer") == timer:
                fired = (ts, cpu)
            elif event in ("sched_waking", "sched_wakeup") and f_.get("pid") == str(pid):
                if event == "sched_wakeup" or woken is None:
                    woken = (ts, int(f_.get("target_cpu", cpu)), m["task"], int(m["tid"]))
            elif event == "sched_switch":
                if f_.get("prev_pid") == str(pid):
                    if f_.get("prev_state", "R").startswith(("S", "D")):
                        sleeping_since, sleep_cpu = ts, cpu
                        fired = woken = None
                elif f_.get("next_pid") == str(pid) and sleeping_since is not None:
                    if ms(sleeping_since, ts) > over_ms:
                        gaps.append({
                            "slept": sleeping_since, "cpu_slept": sleep_cpu, "ran": ts, "cpu_ran": cpu,
                            "armed": armed, "fired": fired, "woken": woken,
                            "idle_exit": idle_exit.get(fired[1] if fired else cpu),
                        })
                    sleeping_since = None
    between(path, gaps)
    print(f"{len(gaps)} sleeps of the main thread over {over_ms} ms")
    for g in gaps:
        s = g["slept"]
        parts = [f"at {s:.6f} on core {g['cpu_slept']}: slept {ms(s, g['ran']):.1f} ms"]
        if g["armed"]:
            soft, hard = g["armed"]
            parts.append(f"timer due +{ms(s, soft):.1f} (hard +{ms(s, hard):.1f})")
        if g["fired"]:
            t, c = g["fired"]
            parts.append(f"fired +{ms(s, t):.1f} on core {c}")
        else:
            parts.append("timer never fired (woken by something else)")
        if g["idle_exit"] is not None and g["idle_exit"] >= s:
            parts.append(f"that core left idle +{ms(s, g['idle_exit']):.1f}")
        if g["woken"]:
            t, c, task, tid = g["woken"]
            parts.append(f"woken +{ms(s, t):.1f} by {task}-{tid} for core {c}")
        parts.append(f"ran +{ms(s, g['ran']):.1f} on core {g['cpu_ran']}")
        if g.get("softirq"):
            parts.append("between: " + ", ".join(f"softirq {k} {v:.1f} ms"
                                                  for k, v in sorted(g["softirq"].items())))
        if g.get("hole") is not None:
            parts.append(f"longest silence on that core {g['hole']:.1f} ms")
        print("; ".join(parts))


def between(path, gaps):
    """For each gap with a wake-up: softirq time and the longest silence on the core it ran on,
    from the wake-up to the switch."""
    spans = [(g["woken"][0], g["ran"], g["cpu_ran"], g) for g in gaps if g["woken"]]
    if not spans:
        return
    last = {}
    entered = {}
    with open(path) as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            ts, cpu = float(m["ts"]), int(m["cpu"])
            for start, end, core, g in spans:
                if core != cpu or ts < start or ts > end:
                    continue
                before = last.get(id(g), start)
                g["hole"] = max(g.get("hole", 0.0), (ts - before) * 1000.0)
                last[id(g)] = ts
                if m["event"] == "softirq_entry":
                    entered[id(g)] = (ts, fields(m["rest"]).get("action", "?").rstrip("]"))
                elif m["event"] == "softirq_exit" and id(g) in entered:
                    t0, action = entered.pop(id(g))
                    g.setdefault("softirq", {})
                    g["softirq"][action] = g["softirq"].get(action, 0.0) + (ts - t0) * 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--over", type=float, default=8.0, help="sleeps longer than this, ms")
    parser.add_argument("--program", default="corvane-companion")
    parser.add_argument("--out", default="/tmp/wakeup-trace.txt")
    parser.add_argument("--analyse", metavar="TRACE", help="only read a kept trace")
    parser.add_argument("--pid", type=int, help="the main thread, with --analyse")
    args = parser.parse_args()
    if args.analyse and args.pid is None:
        parser.error("--analyse needs --pid")
    if args.analyse:
        analyse(args.analyse, args.pid, args.over)
        return
    pid = program_pid(args.program, 120)
    if pid is None:
        sys.exit(f"{args.program} did not start")
    print(f"tracing {args.program} ({pid}) for {args.seconds:.0f} s", flush=True)
    time.sleep(20)  # as the bench settles
    record(pid, args.seconds, args.out)
    print(f"main thread {pid}; trace in {args.out}")
    analyse(args.out, pid, args.over)


if __name__ == "__main__":
    main()
