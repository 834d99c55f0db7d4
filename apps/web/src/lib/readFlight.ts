// A flight's record as the page reads it in a plain browser: through a worker (see flightWorker),
// so that a 4 MB answer is not read and parsed on the page's thread. Under the program's window,
// in the administrator's view (whose requests carry a header of their own), without workers, or
// when the worker's request fails, the record is asked for the usual way, so that its errors,
// retries and sign-in handling stay those of every other request.
import type { FlightDetail } from "@tdw/api-client";
import type { FlightAnswer, FlightAsk } from "./flightWorker";
import { unpackTrackInSteps } from "./trackPack";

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

/** The query function of the flight `fid` of airframe `id`, given the usual one. */
export function readFlight(id: string, fid: string, usual: () => Promise<FlightDetail>): () => Promise<FlightDetail> {
  return async () => {
    if (!workerReads()) return usual();
    return (await askWorker({ id, fid })) ?? usual();
  };
}
