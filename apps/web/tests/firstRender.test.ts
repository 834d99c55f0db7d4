import { afterEach, describe, expect, it, vi } from "vitest";
import { FIRST_RENDER_WAIT_MS, firstAnswers } from "../src/lib/firstRender";

afterEach(() => {
  vi.useRealTimers();
});

/** An answer the test gives when it wants. */
function later<T>() {
  let give!: (value: T) => void;
  let fail!: (reason: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => ((give = resolve), (fail = reject)));
  return { promise, give, fail };
}

describe("firstAnswers", () => {
  it.each([
    // what ends last, and how
    ["the load", "answer"],
    ["the load", "failure"],
    ["the pilot", "answer"],
    ["the pilot", "failure"],
  ])("waits until %s ends, by an %s", async (last, how) => {
    vi.useFakeTimers();
    const load = later<void>();
    const me = later<unknown>();
    let done = false;
    const waiting = firstAnswers(() => load.promise, [me.promise]).then(() => (done = true));
    const [first, second] = last === "the load" ? [me, load] : [load, me];
    first.give(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    if (how === "failure") second.fail(new Error("refused"));
    else second.give(undefined);
    await vi.advanceTimersByTimeAsync(0);
    await waiting;
    expect(done).toBe(true);
  });

  it("renders with what is there after a moment when an answer does not come", async () => {
    vi.useFakeTimers();
    let done = false;
    const waiting = firstAnswers(() => Promise.resolve(), [new Promise(() => {})]).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(FIRST_RENDER_WAIT_MS - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(done).toBe(true);
  });

  it("a load that throws at once does not stop the page", async () => {
    const waiting = firstAnswers(() => {
      throw new Error("no route");
    }, []);
    await expect(waiting).resolves.toBeUndefined();
  });
});
