import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LeaseBadge } from "../src/components/airframe/Frame";
import { useUtcClock } from "../src/components/layout/WorkBar";
import { useNow } from "../src/lib/clock";
import { formatRelative } from "../src/lib/format";

const START = Date.parse("2026-12-17T20:34:38Z");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Ago({ at, id }: { at: string; id: string }) {
  return <span data-testid={id}>{formatRelative(at, useNow())}</span>;
}

let minuteRenders = 0;
function Minutes({ at }: { at: string }) {
  minuteRenders += 1;
  return <span data-testid="minutes">{formatRelative(at, useNow(60_000))}</span>;
}

function Clock() {
  return <span data-testid="clock">{useUtcClock()}</span>;
}

const text = (id: string) => screen.getByTestId(id).textContent;

describe("the pages' one clock", () => {
  it("moves every relative time on screen together, and the bar's clock with them", () => {
    const booked = new Date(START - 1000).toISOString();
    render(
      <>
        <LeaseBadge lease={{ acquired_at: booked, holder: { name: "Demo Pilot" } }} />
        <Ago at={booked} id="a" />
        <Clock />
      </>,
    );
    expect(screen.getByText("Booked by Demo Pilot, 1 s ago")).toBeTruthy();
    act(() => vi.advanceTimersByTime(25_000));
    expect(screen.getByText("Booked by Demo Pilot, 26 s ago")).toBeTruthy();
    expect([text("a"), text("clock")]).toEqual(["26 s ago", "20:35:03"]);
  });

  it("a part shown between two ticks reads the clock's moment, not one of its own", () => {
    const at = new Date(START).toISOString();
    render(<Ago at={at} id="first" />);
    act(() => vi.advanceTimersByTime(10_000));
    // Half a second after the tick: the part shown now agrees with the one shown before.
    vi.setSystemTime(Date.now() + 500);
    render(<Ago at={new Date(START - 400).toISOString()} id="second" />);
    expect([text("first"), text("second")]).toEqual(["10 s ago", "10 s ago"]);
  });

  it("a part that shows minutes renders again only when the minute changes", () => {
    render(<Minutes at={new Date(START - 90_000).toISOString()} />);
    const before = minuteRenders;
    // 20:34:38 to 20:34:58: the same minute.
    act(() => vi.advanceTimersByTime(20_000));
    expect([text("minutes"), minuteRenders]).toEqual(["2 min ago", before]);
    act(() => vi.advanceTimersByTime(5_000));
    expect(minuteRenders).toBe(before + 1);
  });
});
