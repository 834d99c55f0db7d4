// Reads a flight's record off the page's thread: the download's text, its JSON and the track's
// columns (most of a 4 MB answer) are handled here, and the track goes back in whole buffers.
import { packTrack } from "./trackPack";

export type FlightAnswer =
  | { ok: true; detail: Record<string, unknown>; track: ReturnType<typeof packTrack>["columns"] | null }
  | { ok: false };

const scope = self as unknown as { onmessage: ((event: MessageEvent<{ url: string }>) => void) | null; postMessage: (message: FlightAnswer, transfer?: Transferable[]) => void };

scope.onmessage = (event) => {
  void (async () => {
    try {
      const res = await fetch(event.data.url, { credentials: "same-origin", headers: { accept: "application/json" } });
      if (!res.ok) return scope.postMessage({ ok: false });
      const detail = (await res.json()) as Record<string, unknown>;
      const track = detail.track;
      if (track === null || typeof track !== "object" || Array.isArray(track)) return scope.postMessage({ ok: true, detail, track: null });
      const packed = packTrack(track as Record<string, unknown>);
      scope.postMessage({ ok: true, detail: { ...detail, track: null }, track: packed.columns }, packed.buffers);
    } catch {
      scope.postMessage({ ok: false });
    }
  })();
};
