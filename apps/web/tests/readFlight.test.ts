import { ApiError } from "@tdw/api-client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { configureApi } from "../src/api";
import { flightReader, type FlightAnswer, type FlightAsk } from "../src/lib/flightReader";
import { dropWorker, readFlight, readOnPage, textInSteps, workerReads } from "../src/lib/readFlight";
import { fakeFetch, json } from "./support/fetch";

const detail = { flight: { id: "fl-1" }, track: null, analysis: null, systems: null };

afterEach(() => {
  vi.unstubAllGlobals();
  window.history.replaceState(null, "", "/");
  delete (window as { __corvane__?: unknown }).__corvane__;
});

/** A worker that answers every ask with `answer` (its ask number added), or fails to start when `answer` is an Error. */
function stubWorker(answer: unknown) {
  const asked: unknown[] = [];
  class FakeWorker {
    onmessage: ((e: MessageEvent) => void) | null = null;
    onerror: ((e: Event) => void) | null = null;
    constructor() {
      if (answer instanceof Error) throw answer;
    }
    postMessage(message: { ask: number }) {
      asked.push(message);
      queueMicrotask(() => this.onmessage?.({ data: { ...(answer as object), ask: message.ask } } as MessageEvent));
    }
    terminate() {}
  }
  vi.stubGlobal("Worker", FakeWorker);
  return asked;
}

/** A worker that runs the worker's own reader here, the platform answering `texts` in turn (the last one from then on). */
function readerWorker(...texts: string[]) {
  const fetched: string[] = [];
  const read = flightReader(async (id, fid) => {
    fetched.push(`${id}/${fid}`);
    return texts.length > 1 ? texts.shift()! : texts[0]!;
  });
  const posted: FlightAnswer[] = [];
  class ReaderWorker {
    onmessage: ((e: MessageEvent) => void) | null = null;
    onerror: ((e: Event) => void) | null = null;
    postMessage(message: FlightAsk) {
      void read(message).then(({ answer }) => {
        posted.push(answer);
        this.onmessage?.({ data: answer } as MessageEvent);
      });
    }
    terminate() {}
  }
  vi.stubGlobal("Worker", ReaderWorker);
  return { fetched, posted };
}

describe("reading a flight", () => {
  afterEach(() => dropWorker());

  it("goes through the worker in a plain browser, the track rebuilt from its buffers", async () => {
    const asked = stubWorker({ ok: true, version: 1, detail, track: { t: { kind: "numbers", data: new Float64Array([5, Number.NaN]) } } });
    const usual = vi.fn();
    await expect(readFlight("af 1", "fl-1", usual)()).resolves.toEqual({ ...detail, track: { t: [5, null] } });
    expect(asked).toEqual([{ ask: expect.any(Number), id: "af 1", fid: "fl-1", have: null }]);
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

  const record = (alt: number[]) => JSON.stringify({ flight: { id: "fl-1" }, track: { t: alt.map((_, i) => i), alt_ft: alt, gear: alt.map(() => true) }, analysis: null, systems: null });

  it("a refresh that brought nothing new gives the record on the screen back, nothing handed over", async () => {
    const { fetched, posted } = readerWorker(record([0, 500, 1000]));
    const read = readFlight("af-1", "fl-1", vi.fn());
    const first = await read();
    const again = await read();
    expect(again).toBe(first);
    expect(again.track).toBe(first.track);
    expect(fetched).toEqual(["af-1/fl-1", "af-1/fl-1"]);
    expect(posted[1]).toEqual({ ask: expect.any(Number), ok: true, same: true, version: (posted[0] as { version: number }).version });
  });

  it("a refresh with a new sample shows it, and another flight is read anew", async () => {
    readerWorker(record([0, 500]), record([0, 500, 1000]), record([0, 500, 1000]));
    const first = await readFlight("af-1", "fl-1", vi.fn())();
    const grown = await readFlight("af-1", "fl-1", vi.fn())();
    expect(grown).not.toBe(first);
    expect(grown.track).toEqual({ t: [0, 1, 2], alt_ft: [0, 500, 1000], gear: [true, true, true] });
    const other = await readFlight("af-1", "fl-2", vi.fn())();
    expect(other).not.toBe(grown);
    expect(other).toEqual(grown);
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

describe("the worker's reader", () => {
  const text = JSON.stringify({ flight: { id: "fl-1" }, track: { t: [0, 1], alt_ft: [0, null] } });

  it("answers the same text for the version the page holds as the same, without parsing it", async () => {
    const read = flightReader(async () => text);
    const first = (await read({ ask: 1, id: "af-1", fid: "fl-1", have: null })).answer as { version: number };
    const parse = vi.spyOn(JSON, "parse");
    await expect(read({ ask: 2, id: "af-1", fid: "fl-1", have: first.version })).resolves.toEqual({ answer: { ask: 2, ok: true, same: true, version: first.version }, transfer: [] });
    expect(parse).not.toHaveBeenCalled();
  });

  it.each([
    ["the page holds no version", { have: null }, text],
    ["the page holds another version", { have: 99 }, text],
    ["another flight", { fid: "fl-2" }, text],
    ["a changed answer", {}, text.replace("[0,null]", "[0,5]")],
  ])("hands the whole record over for %s", async (_, change, second) => {
    const texts = [text, second];
    const read = flightReader(async () => texts.shift()!);
    const first = (await read({ ask: 1, id: "af-1", fid: "fl-1", have: null })).answer as { version: number };
    const { answer, transfer } = await read({ ask: 2, id: "af-1", fid: "fl-1", have: first.version, ...change });
    expect(answer).toMatchObject({ ask: 2, ok: true, detail: { flight: { id: "fl-1" }, track: null } });
    expect((answer as { same?: boolean }).same).toBeUndefined();
    expect(transfer).toHaveLength(2);
  });

  it.each([
    ["a refused request", async () => null],
    ["a text that is no JSON", async () => "<html>"],
  ])("answers a failure for %s", async (_, fetchText) => {
    await expect(flightReader(fetchText)({ ask: 3, id: "af-1", fid: "fl-1", have: null })).resolves.toEqual({ answer: { ask: 3, ok: false }, transfer: [] });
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
