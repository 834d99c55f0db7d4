import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SLICE, useRowsInSlices } from "../src/lib/rowSlices";

describe("rows drawn in slices", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const next = () => act(() => vi.advanceTimersToNextTimer());

  it("draws the first slice at once and one more slice a task until every row is drawn", async () => {
    const { result } = renderHook(() => useRowsInSlices(50, "page 1"));
    expect(result.current).toBe(SLICE);
    await next();
    expect(result.current).toBe(2 * SLICE);
    await next();
    expect(result.current).toBe(50);
    await next();
    expect(result.current).toBe(50);
  });

  it("starts again from the first slice for another list, and keeps the count for a refresh of the same one", async () => {
    const { result, rerender } = renderHook(({ total, list }) => useRowsInSlices(total, list), { initialProps: { total: 50, list: "page 1" } });
    await next();
    await next();
    expect(result.current).toBe(50);
    rerender({ total: 50, list: "page 1" });
    expect(result.current).toBe(50);
    rerender({ total: 30, list: "page 1" });
    expect(result.current).toBe(30);
    rerender({ total: 50, list: "page 2" });
    expect(result.current).toBe(SLICE);
    await next();
    await next();
    expect(result.current).toBe(50);
  });

  it("draws a short list whole at once", () => {
    const { result } = renderHook(() => useRowsInSlices(7, "a"));
    expect(result.current).toBe(7);
  });
});
