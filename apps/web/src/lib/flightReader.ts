// What the flight worker does with each ask (see flightWorker), apart from the worker itself. It
// keeps the text of the last answer it read: the page's 10 s refresh of a flight that brought
// nothing new is answered "the same as version N" without parsing the 4 MB record again, packing
// its track or handing anything over, so the page keeps the record it shows as it is.
import { packTrack } from "./trackPack";

export interface FlightAsk {
  /** A number of the page's own, sent back with the answer to this ask. */
  ask: number;
  id: string;
  fid: string;
  /** The version of this flight the page holds from this worker, if any. */
  have: number | null;
}

export type FlightAnswer =
  | { ask: number; ok: true; same: true; version: number }
  | { ask: number; ok: true; same?: false; version: number; detail: Record<string, unknown>; track: ReturnType<typeof packTrack>["columns"] | null }
  | { ask: number; ok: false };

/** The answer's text, or null when the request failed or was refused. */
export type FetchText = (id: string, fid: string) => Promise<string | null>;

/** A reader of asks that remembers the last answer's text; answers what to post and what to transfer. */
export function flightReader(fetchText: FetchText) {
  let last: { key: string; text: string; version: number } | null = null;
  let versions = 0;
  return async ({ ask, id, fid, have }: FlightAsk): Promise<{ answer: FlightAnswer; transfer: Transferable[] }> => {
    try {
      const text = await fetchText(id, fid);
      if (text === null) return { answer: { ask, ok: false }, transfer: [] };
      const key = `${id}\n${fid}`;
      if (last && last.key === key && last.version === have && last.text === text) {
        return { answer: { ask, ok: true, same: true, version: last.version }, transfer: [] };
      }
      const detail = JSON.parse(text) as Record<string, unknown>;
      const version = ++versions;
      last = { key, text, version };
      const track = detail.track;
      if (track === null || typeof track !== "object" || Array.isArray(track)) {
        return { answer: { ask, ok: true, version, detail, track: null }, transfer: [] };
      }
      const packed = packTrack(track as Record<string, unknown>);
      return { answer: { ask, ok: true, version, detail: { ...detail, track: null }, track: packed.columns }, transfer: packed.buffers };
    } catch {
      return { answer: { ask, ok: false }, transfer: [] };
    }
  };
}
