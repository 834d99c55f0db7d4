// A flight's record as the page reads it. In a plain browser a worker reads it (see flightWorker),
// so that a 4 MB answer is not read and parsed on the page's thread. Under the program's window,
// in the administrator's view (whose requests carry a header of their own), without workers, or
// when the worker's request fails, the page asks for it through the usual client, so that its
// errors, retries and sign-in handling stay those of every other request; it then reads the
// answer's text a piece a task, and parses it only when it differs from the last answer it read:
// the 10 s refresh of a flight that brought nothing new parses nothing, and its 4 MB parse (a
// long task of the page's thread) is left to an answer that changed.
import type { FlightDetail } from "@tdw/api-client";
import { api, unwrap } from "../api";
import type { FlightAnswer, FlightAsk } from "./flightWorker";
import { nextTask, unpackTrackInSteps } from "./trackPack";

export function workerReads(): boolean {
  if (typeof window === "undefined" || typeof Worker === "undefined") return false;
  if ((window as { __corvane__?: unknown }).__corvane__) return false;
  return !/[?&]admin=/.test(window.location.search);
}

function askWorker(ask: FlightAsk): Promise<FlightDetail | null> {
  return new Promise<FlightAnswer | null>((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./flightWorker.ts", import.meta.url), { type: "module" });
    } catch {
      resolve(null);
      return;
    }
    const done = (answer: FlightAnswer | null) => {
      worker.terminate();
      resolve(answer);
    };
    worker.onerror = () => done(null);
    worker.onmessage = (event: MessageEvent<FlightAnswer>) => done(event.data);
    worker.postMessage(ask);
  }).then(async (answer) => {
    if (!answer?.ok) return null;
    const track = answer.track ? await unpackTrackInSteps({ columns: answer.track }) : null;
    return { ...answer.detail, track } as unknown as FlightDetail;
  });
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
    return (await askWorker({ id, fid })) ?? onPage();
  };
}
