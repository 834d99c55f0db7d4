import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MINUTE_MS, useTicking } from "../src/components/ScheduleBoard";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("useTicking", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    // 20 s before a minute's end: the minute clock turns over after the 20th second.
    vi.setSystemTime(new Date("2026-12-16T10:14:40Z"));
  });

  it.each([
    // step, renders after 30 s, the time shown then
    [1000, 30, "2026-12-16T10:15:10.000Z"],
    [MINUTE_MS, 1, "2026-12-16T10:15:00.000Z"],
  ])("with a step of %i ms draws again %i times in 30 s and shows the time of its last step", (step, renders, shown) => {
    const seen: string[] = [];
    function Clock() {
      const now = useTicking(step);
      seen.push(now.toISOString());
      return <span>{now.toISOString()}</span>;
    }
    const { container } = render(<Clock />);
    const first = seen.length;
    for (let s = 0; s < 30; s++) act(() => vi.advanceTimersByTime(1000));
    expect(new Set(seen.slice(first)).size).toBe(renders);
    expect(container.textContent).toBe(shown);
  });

  it("a page that starts showing seconds ticks each second from then on", () => {
    let step = MINUTE_MS;
    function Clock() {
      return <span>{useTicking(step).toISOString()}</span>;
    }
    const { container, rerender } = render(<Clock />);
    act(() => vi.advanceTimersByTime(5000));
    expect(container.textContent).toBe("2026-12-16T10:14:40.000Z");
    step = 1000;
    rerender(<Clock />);
    act(() => vi.advanceTimersByTime(1000));
    expect(container.textContent).toBe("2026-12-16T10:14:46.000Z");
  });
});
