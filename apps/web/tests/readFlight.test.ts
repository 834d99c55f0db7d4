import { afterEach, describe, expect, it, vi } from "vitest";
import { readFlight, workerReads } from "../src/lib/readFlight";

const detail = { flight: { id: "fl-1" }, track: null, analysis: null, systems: null };

afterEach(() => {
  vi.unstubAllGlobals();
  window.history.replaceState(null, "", "/");
  delete (window as { __corvane__?: unknown }).__corvane__;
});

/** A worker that answers every request with `answer`, or fails to start when `answer` is an Error. */
function stubWorker(answer: unknown) {
  const asked: { id: string; fid: string }[] = [];
  class FakeWorker {
    onmessage: ((e: MessageEvent) => void) | null = null;
    onerror: ((e: Event) => void) | null = null;
    constructor() {
      if (answer instanceof Error) throw answer;
    }
    postMessage(message: { id: string; fid: string }) {
      asked.push(message);
      queueMicrotask(() => this.onmessage?.({ data: answer } as MessageEvent));
    }
    terminate() {}
  }
  vi.stubGlobal("Worker", FakeWorker);
  return asked;
}

describe("reading a flight", () => {
  it("goes through the worker in a plain browser, the track rebuilt from its buffers", async () => {
    const asked = stubWorker({ ok: true, detail, track: { t: { kind: "numbers", data: new Float64Array([5, Number.NaN]) } } });
    const usual = vi.fn();
    await expect(readFlight("af 1", "fl-1", usual)()).resolves.toEqual({ ...detail, track: { t: [5, null] } });
    expect(asked).toEqual([{ id: "af 1", fid: "fl-1" }]);
    expect(usual).not.toHaveBeenCalled();
  });

  it.each([
    ["the worker's request failed", { ok: false }],
    ["no worker could be started", new Error("refused")],
  ])("asks the usual way when %s", async (_, answer) => {
    stubWorker(answer);
    const usual = vi.fn(async () => detail);
    await expect(readFlight("af-1", "fl-1", usual as never)()).resolves.toBe(detail);
    expect(usual).toHaveBeenCalledOnce();
  });

  it("leaves the program's window, the administrator's view and a browser without workers to the usual way", () => {
    stubWorker({ ok: false });
    expect(workerReads()).toBe(true);
    window.history.replaceState(null, "", "/airframes/af-1/flights/fl-1?admin=true");
    expect(workerReads()).toBe(false);
    window.history.replaceState(null, "", "/");
    (window as { __corvane__?: unknown }).__corvane__ = {};
    expect(workerReads()).toBe(false);
    delete (window as { __corvane__?: unknown }).__corvane__;
    vi.stubGlobal("Worker", undefined);
    expect(workerReads()).toBe(false);
  });
});
