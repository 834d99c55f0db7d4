// How a refreshed flight record takes the place of the one on screen. The platform sends the whole
// record at every refresh (every 10 s), most of it the track: up to 36,000 samples in some twenty
// columns. The query library's own structural sharing would walk that track generically, listing
// every column's keys and copying it element by element, for up to a second and a half on the
// page's thread even when nothing changed, which stalls the playback. Here the track's columns are
// compared with plain loops, a few milliseconds, and the rest of the record, small, is shared the
// library's usual way. An unchanged answer keeps its identity, so nothing drawn from it is rebuilt;
// an answer that changed anything, a single sample included, is shown.
import { replaceEqualDeep } from "@tanstack/react-query";

type Fields = Record<string, unknown>;

const isFields = (value: unknown): value is Fields => value !== null && typeof value === "object" && !Array.isArray(value);

/** Whether two columns hold the same values; a column of anything but plain values counts as changed. */
function sameColumn(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Whether two tracks have the same columns holding the same samples. */
export function sameTrack(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!isFields(a) || !isFields(b)) return false;
  const names = Object.keys(a);
  if (names.length !== Object.keys(b).length) return false;
  for (const name of names) {
    if (!Object.prototype.hasOwnProperty.call(b, name) || !sameColumn(a[name], b[name])) return false;
  }
  return true;
}

/**
 * The flight query's structural sharing: the record on screen where the new answer says the same,
 * the new answer's parts where it does not (the track is kept or replaced whole).
 */
export function shareFlight(previous: unknown, next: unknown): unknown {
  if (previous === next) return previous;
  if (!isFields(previous) || !isFields(next)) return next;
  const { track: previousTrack, ...previousRest } = previous;
  const { track: nextTrack, ...nextRest } = next;
  const track = sameTrack(previousTrack, nextTrack) ? previousTrack : nextTrack;
  const rest = replaceEqualDeep(previousRest, nextRest);
  const sameShape = "track" in previous === "track" in next;
  if (rest === previousRest && track === previousTrack && sameShape) return previous;
  return "track" in next ? { ...rest, track } : rest;
}
