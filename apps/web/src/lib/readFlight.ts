// A flight's record as the page reads it. In a plain browser a worker reads it (see flightWorker),
// so that a 4 MB answer is not read and parsed on the page's thread, and a refresh that brought
// nothing new hands nothing over. Under the program's window,
// in the administrator's view (whose requests carry a header of their own), without workers, or
// when the worker's request fails, the page asks for it through the usual client, so that its
// errors, retries and sign-in handling stay those of every other request; it then reads the
// answer's text a piece a task, and parses it only when it differs from the last answer it read:
// the 10 s refresh of a flight that brought nothing new parses nothing, and its 4 MB parse (a
// long task of the page's thread) is left to an answer that changed.
import type { FlightDetail } from "@tdw/api-client";
import { api, unwrap } from "../api";
import type { FlightAnswer, FlightAsk } from "./flightReader";
import { nextTask } from "./nextTask";
import { unpackTrackInSteps } from "./trackPack";

export function workerReads(): boolean {
  if (typeof window === "undefined" || typeof Worker === "undefined") return false;
  if ((window as { __corvane__?: unknown }).__corvane__) return false;
  return !/[?&]admin=/.test(window.location.search);
}

// The worker that reads the flight, kept while the page refreshes it: it remembers the last answer,
// so a refresh that brought nothing new comes back as "the same" and the page keeps the record it
// has (the same object: nothing drawn from it is compared or drawn again). It leaves a while after
// its last answer, when the page no longer refreshes a flight.
const IDLE_MS = 60_000;
let worker: Worker | null = null;
let idle: ReturnType<typeof setTimeout> | undefined;
let asks = 0;
const waiting = new Map<number, (answer: FlightAnswer | null) => void>();
// The record last handed over by the worker, and its version there.
let fromWorker: { key: string; version: number; detail: FlightDetail } | null = null;

/** Ends the worker and forgets what it handed over (when it failed, was idle, or for a test). */
export function dropWorker() {
  worker?.terminate();
  worker = null;
  fromWorker = null;
  clearTimeout(idle);
  for (const resolve of waiting.values()) resolve(null);
  waiting.clear();
}

function startWorker(): Worker | null {
  if (worker) return worker;
  try {
    worker = new Worker(new URL("./flightWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
  worker.onerror = () => dropWorker();
  worker.onmessage = (event: MessageEvent<FlightAnswer>) => {
    const resolve = waiting.get(event.data.ask);
    waiting.delete(event.data.ask);
    resolve?.(event.data);
    if (waiting.size === 0) {
      clearTimeout(idle);
      idle = setTimeout(dropWorker, IDLE_MS);
    }
  };
  return worker;
}

async function askWorker(id: string, fid: string): Promise<FlightDetail | null> {
  const reader = startWorker();
  if (!reader) return null;
  clearTimeout(idle);
  const key = `${id}\n${fid}`;
  const held = fromWorker && fromWorker.key === key ? fromWorker : null;
  const ask: FlightAsk = { ask: ++asks, id, fid, have: held?.version ?? null };
  const answer = await new Promise<FlightAnswer | null>((resolve) => {
    waiting.set(ask.ask, resolve);
    reader.postMessage(ask);
  });
  if (!answer?.ok) return null;
  if (answer.same) {
    // Held since the ask was sent (no other flight read meanwhile): the record on the screen.
    if (fromWorker && fromWorker.key === key && fromWorker.version === answer.version) return fromWorker.detail;
    fromWorker = null;
    return askWorker(id, fid);
  }
  const track = answer.track ? await unpackTrackInSteps({ columns: answer.track }) : null;
  const detail = { ...answer.detail, track } as unknown as FlightDetail;
  fromWorker = { key, version: answer.version, detail };
  return detail;
}

/**
 * A body's text, decoded as its pieces arrive: after `sliceMs` of work it waits for `pause` (the
 * next task) before the next piece, so that 4 MB of text is no one long task.
 */
export async function textInSteps(
  body: ReadableStream<Uint8Array>,
  { sliceMs = 8, pause = nextTask }: { sliceMs?: number; pause?: () => Promise<void> } = {},
): Promise<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const parts: string[] = [];
  let since = performance.now();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(decoder.decode(value, { stream: true }));
    if (performance.now() - since >= sliceMs) {
      await pause();
      since = performance.now();
    }
  }
  parts.push(decoder.decode());
  return parts.join("");
}

// The last flight read on the page's thread: the text of its answer and the record it parsed to.
// One flight only, the one on the screen.
let lastRead: { key: string; text: string; detail: FlightDetail } | null = null;

/** The flight `fid` of airframe `id` through the usual client, parsed only when its answer changed. */
export async function readOnPage(id: string, fid: string): Promise<FlightDetail> {
  const body = unwrap(await api.GET("/api/v1/airframes/{id}/flights/{fid}", { params: { path: { id, fid } }, parseAs: "stream" }));
  const text = body ? await textInSteps(body) : "";
  const key = `${id}\n${fid}`;
  if (lastRead && lastRead.key === key && lastRead.text === text) return lastRead.detail;
  const detail = JSON.parse(text) as FlightDetail;
  lastRead = { key, text, detail };
  return detail;
}

/** The query function of the flight `fid` of airframe `id`; `onPage` reads it on the page's thread. */
export function readFlight(id: string, fid: string, onPage: () => Promise<FlightDetail> = () => readOnPage(id, fid)): () => Promise<FlightDetail> {
  return async () => {
    if (!workerReads()) return onPage();
    return (await askWorker(id, fid)) ?? onPage();
  };
}
