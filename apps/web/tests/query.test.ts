import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../src/api";
import * as report from "../src/lib/report";
import { createQueryClient, shouldRetry } from "../src/query";

afterEach(() => vi.useRealTimers());

describe("retry", () => {
  it.each([
    [0, new ApiError(404), false],
    [0, new ApiError(401), false],
    [0, new ApiError(503), true],
    [1, new ApiError(503), true],
    [2, new ApiError(503), false],
    [0, new TypeError("Failed to fetch"), true],
    [1, "a command failed", true],
    [2, "a command failed", false],
  ])("after %s failures of %o: %s", (count, error, retry) => expect(shouldRetry(count, error)).toBe(retry));
});

describe("the cache's reports of queries that failed for good", () => {
  async function run(error: unknown) {
    vi.useFakeTimers();
    const spy = vi.spyOn(report, "reportError").mockReturnValue(true);
    const queryFn = vi.fn(() => Promise.reject(error));
    const client = createQueryClient();
    const done = client.fetchQuery({ queryKey: ["k"], queryFn, retryDelay: undefined }).catch(() => undefined);
    await vi.runAllTimersAsync();
    await done;
    return { tries: queryFn.mock.calls.length, reports: spy.mock.calls.map((c) => c[0]) };
  }

  it.each([
    [new ApiError(404, { error: { code: "not_found", message: "gone" } }), 1, []],
    [new ApiError(503, { error: { code: "unavailable", message: "later" } }), 3, [{ code: "unavailable", message: "later" }]],
    [new TypeError("Failed to fetch"), 3, [{ code: "network", message: "Failed to fetch" }]],
    ["X-Plane is not closed", 3, []],
  ])("%o is tried %s times and reported as %o", async (error, tries, reports) => {
    await expect(run(error)).resolves.toEqual({ tries, reports });
  });

  it("waits 1 s before the first retry and 2 s before the second", async () => {
    vi.useFakeTimers();
    vi.spyOn(report, "reportError").mockReturnValue(true);
    const queryFn = vi.fn(() => Promise.reject(new ApiError(503)));
    const done = createQueryClient().fetchQuery({ queryKey: ["k"], queryFn }).catch(() => undefined);
    await vi.advanceTimersByTimeAsync(999);
    expect(queryFn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(queryFn).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(queryFn).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(queryFn).toHaveBeenCalledTimes(3);
    await done;
  });
});
