// Reads a flight's record off the page's thread: the download's text, its JSON and the track's
// columns (most of a 4 MB answer) are handled here, and the track goes back in whole buffers. The
// worker stays while the page refreshes the flight, and answers a refresh that brought nothing new
// with "the same" (see flightReader).
import { createApi } from "@tdw/api-client";
import { flightReader, type FlightAnswer, type FlightAsk } from "./flightReader";

export type { FlightAnswer, FlightAsk } from "./flightReader";

const scope = self as unknown as { onmessage: ((event: MessageEvent<FlightAsk>) => void) | null; postMessage: (message: FlightAnswer, transfer?: Transferable[]) => void };

const api = createApi();
const read = flightReader(async (id, fid) => {
  const { data, error, response } = await api.GET("/api/v1/airframes/{id}/flights/{fid}", { params: { path: { id, fid } }, parseAs: "text" });
  if (error !== undefined || !response.ok || typeof data !== "string") return null;
  return data;
});

// One ask at a time, in the order they came, so that the last answer's text is that of the last ask.
let queue: Promise<void> = Promise.resolve();
scope.onmessage = (event) => {
  queue = queue.then(async () => {
    const { answer, transfer } = await read(event.data);
    scope.postMessage(answer, transfer);
  });
};
