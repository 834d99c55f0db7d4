import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { splashTimes, useSplash } from "../src/components/Splash";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (window as { __corvane_page_tests__?: unknown }).__corvane_page_tests__;
});

/** The phases of a splash whose /me answers at once, at the times given (ms after the first render). */
function phasesAt(times: number[]): string[] {
  const { minimum, fade } = splashTimes();
  const { result } = renderHook(() => useSplash(false, minimum, fade));
  const seen: string[] = [];
  let at = 0;
  for (const t of times) {
    act(() => {
      vi.advanceTimersByTime(t - at);
    });
    at = t;
    seen.push(result.current);
  }
  return seen;
}

describe("the splash's times", () => {
  it("in the program's window: the mark's whole play and the fade, however soon /me answers", () => {
    expect(phasesAt([0, 1699, 1700, 2019, 2020])).toEqual(["shown", "shown", "leaving", "leaving", "gone"]);
  });

  it.each([
    ["false", false],
    ["a string", "true"],
    ["one", 1],
  ])("a page-tests flag of %s is not the shortcut", (_, flag) => {
    (window as { __corvane_page_tests__?: unknown }).__corvane_page_tests__ = flag;
    expect(splashTimes()).toEqual({ minimum: 1700, fade: 320 });
  });

  it("under the page tests' shortcut it leaves and is gone at once once /me has answered", () => {
    (window as { __corvane_page_tests__?: unknown }).__corvane_page_tests__ = true;
    expect(phasesAt([0, 0])).toEqual(["leaving", "gone"]);
  });
});
