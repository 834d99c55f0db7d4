// Reads a flight's record off the page's thread: the download's text, its JSON and the track's
// columns (most of a 4 MB answer) are handled here, and the track goes back in whole buffers.
import { createApi } from "@tdw/api-client";
import { packTrack } from "./trackPack";

export type FlightAnswer =
  | { ok: true; detail: Record<string, unknown>; track: ReturnType<typeof packTrack>["columns"] | null }
  | { ok: false };

export interface FlightAsk {
  id: string;
  fid: string;
}

const scope = self as unknown as { onmessage: ((event: MessageEvent<FlightAsk>) => void) | null; postMessage: (message: FlightAnswer, transfer?: Transferable[]) => void };

scope.onmessage = (event) => {
  void (async () => {
    try {
      const { id, fid } = event.data;
      const { data, error, response } = await createApi().GET("/api/v1/airframes/{id}/flights/{fid}", { params: { path: { id, fid } } });
      if (error !== undefined || !response.ok || !data) return scope.postMessage({ ok: false });
      const detail = data as unknown as Record<string, unknown>;
      const track = detail.track;
      if (track === null || typeof track !== "object" || Array.isArray(track)) return scope.postMessage({ ok: true, detail, track: null });
      const packed = packTrack(track as Record<string, unknown>);
      scope.postMessage({ ok: true, detail: { ...detail, track: null }, track: packed.columns }, packed.buffers);
    } catch {
      scope.postMessage({ ok: false });
    }
  })();
};
