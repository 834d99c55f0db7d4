// The flying dot pulses at the ticks of the pages' one clock, in the commits that renew the bar's
// clock: the window draws the dots and the clock's seconds in one frame a second.
import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UtcClock } from "../src/components/layout/WorkBar";
import { LiveDot } from "../src/components/LiveDot";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(Date.parse("2026-12-17T20:34:30Z"));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the flying dot beside the bar's clock", () => {
  it("steps at the clock's ticks, in the same commit as the clock's seconds", async () => {
    const commits = { count: 0 };
    render(
      <Profiler id="bar" onRender={() => (commits.count += 1)}>
        <UtcClock />
        <LiveDot className="bg-bad" />
        <LiveDot className="bg-ok" role="img" label="flying" />
      </Profiler>,
    );
    const dots = () => [...document.querySelectorAll(".live-dot")].map((d) => d.classList.contains("live-dot-dim"));
    const clock = () => screen.getByTestId("utc-clock").textContent;
    expect(clock()).toBe("20:34:30 UTC");
    expect(dots()).toEqual([false, false]);
    expect(screen.getByRole("img", { name: "flying" }).className).toBe("live-dot bg-ok");
    commits.count = 0;
    const seen: { clock: string | null; dim: boolean[] }[] = [];
    for (let s = 0; s < 6; s++) {
      act(() => vi.advanceTimersByTime(1000));
      seen.push({ clock: clock(), dim: dots() });
    }
    expect(seen).toEqual([
      { clock: "20:34:31 UTC", dim: [true, true] },
      { clock: "20:34:32 UTC", dim: [false, false] },
      { clock: "20:34:33 UTC", dim: [true, true] },
      { clock: "20:34:34 UTC", dim: [false, false] },
      { clock: "20:34:35 UTC", dim: [true, true] },
      { clock: "20:34:36 UTC", dim: [false, false] },
    ]);
    // One commit a second for the clock and both dots: the window draws them in one frame.
    expect(commits.count).toBe(6);
  });
});
