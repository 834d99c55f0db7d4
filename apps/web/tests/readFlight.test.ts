import { ApiError } from "@tdw/api-client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { configureApi } from "../src/api";
import { readFlight, readOnPage, textInSteps, workerReads } from "../src/lib/readFlight";
import { fakeFetch, json } from "./support/fetch";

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

describe("reading a flight on the page's thread", () => {
  const BASE = "http://127.0.0.1:9";
  const record = (exceedances: number) => ({ flight: { id: "fl-1", exceedances }, track: { t: [0, 1, 2], alt_ft: [0, 500, 1000] }, analysis: null, systems: null });

  /** The platform answering the flight with `answers` in turn (the last one from then on). */
  function platform(...answers: Response[]) {
    const { sent } = fakeFetch(() => (answers.length > 1 ? answers.shift()! : answers[0]!.clone()));
    configureApi({ baseUrl: BASE, bearer: "tok", client: "companion/0.4.2" });
    return sent;
  }

  it("an answer the same as the last one read gives the same record back, without parsing it again", async () => {
    const sent = platform(json(200, record(2)));
    const first = await readOnPage("af-1", "fl-same");
    const parse = vi.spyOn(JSON, "parse");
    const again = await readOnPage("af-1", "fl-same");
    expect(again).toBe(first);
    // (happy-dom parses its headers with JSON.parse: only the answer's text counts.)
    expect(parse.mock.calls.filter(([text]) => text === JSON.stringify(record(2)))).toEqual([]);
    // Asked through the usual client, with the program's token.
    expect(sent.map((r) => [r.url, r.headers.get("authorization")])).toEqual([
      [`${BASE}/api/v1/airframes/af-1/flights/fl-same`, "Bearer tok"],
      [`${BASE}/api/v1/airframes/af-1/flights/fl-same`, "Bearer tok"],
    ]);
  });

  it("an answer that changed, or another flight's, is read anew", async () => {
    platform(json(200, record(2)), json(200, record(3)), json(200, record(3)));
    const first = await readOnPage("af-1", "fl-changed");
    const changed = await readOnPage("af-1", "fl-changed");
    expect(changed).toEqual(record(3));
    expect(changed).not.toBe(first);
    const other = await readOnPage("af-1", "fl-other");
    expect(other).toEqual(record(3));
    expect(other).not.toBe(changed);
  });

  it("a refused request fails as every other request does", async () => {
    platform(json(404, { error: { code: "not_found", message: "no such flight" } }));
    await expect(readOnPage("af-1", "fl-gone")).rejects.toEqual(new ApiError(404, { error: { code: "not_found", message: "no such flight" } }));
  });

  it("reads a body's text a piece a task, a character split between pieces kept whole", async () => {
    const bytes = new TextEncoder().encode('{"icao":"EDDF","note":"Zürich ✈"}');
    const pieces = [bytes.slice(0, 20), bytes.slice(20, 26), bytes.slice(26)];
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        const next = pieces.shift();
        if (next) controller.enqueue(next);
        else controller.close();
      },
    });
    const pause = vi.fn(async () => {});
    await expect(textInSteps(body, { sliceMs: 0, pause })).resolves.toBe('{"icao":"EDDF","note":"Zürich ✈"}');
    expect(pause).toHaveBeenCalledTimes(3);
  });
});
