// A flight's track handed from a worker to the page in whole blocks of memory: each column of
// numbers (a null as NaN, which JSON cannot hold) or of booleans moves as one buffer, instead of
// being copied value by value on the page's thread; any other column is copied as it is.
import { nextTask } from "./nextTask";

export type PackedColumn =
  | { kind: "numbers"; data: Float64Array }
  | { kind: "booleans"; data: Uint8Array }
  | { kind: "as-is"; data: unknown };

export interface PackedTrack {
  columns: Record<string, PackedColumn>;
  /** The buffers to transfer with the message. */
  buffers: ArrayBuffer[];
}

function packColumn(value: unknown): PackedColumn {
  if (!Array.isArray(value) || value.length === 0) return { kind: "as-is", data: value };
  if (value.every((v) => v === null || typeof v === "number")) {
    const data = new Float64Array(value.length);
    for (let i = 0; i < value.length; i++) data[i] = value[i] === null ? Number.NaN : (value[i] as number);
    return { kind: "numbers", data };
  }
  if (value.every((v) => typeof v === "boolean")) {
    const data = new Uint8Array(value.length);
    for (let i = 0; i < value.length; i++) data[i] = value[i] ? 1 : 0;
    return { kind: "booleans", data };
  }
  return { kind: "as-is", data: value };
}

export function packTrack(track: Record<string, unknown>): PackedTrack {
  const columns: Record<string, PackedColumn> = {};
  const buffers: ArrayBuffer[] = [];
  for (const [name, value] of Object.entries(track)) {
    const column = packColumn(value);
    if (column.kind !== "as-is") buffers.push(column.data.buffer as ArrayBuffer);
    columns[name] = column;
  }
  return { columns, buffers };
}

function unpackColumn(column: PackedColumn): unknown {
  if (column.kind === "numbers") {
    const out: (number | null)[] = [];
    for (let i = 0; i < column.data.length; i++) {
      const v = column.data[i]!;
      out.push(Number.isNaN(v) ? null : v);
    }
    return out;
  }
  if (column.kind === "booleans") {
    const out: boolean[] = [];
    for (let i = 0; i < column.data.length; i++) out.push(column.data[i] === 1);
    return out;
  }
  return column.data;
}

/**
 * The track as its JSON read (plain arrays of numbers or null, and of booleans), a few columns at
 * a time: after `sliceMs` of work it waits for `pause` (the next task)
 * before the next column, so that rebuilding 36,000 samples of 23 columns is no one long task.
 */
export async function unpackTrackInSteps(
  packed: Pick<PackedTrack, "columns">,
  { sliceMs = 8, pause = nextTask }: { sliceMs?: number; pause?: () => Promise<void> } = {},
): Promise<Record<string, unknown>> {
  const track: Record<string, unknown> = {};
  const columns = Object.entries(packed.columns);
  let since = performance.now();
  for (let k = 0; k < columns.length; k++) {
    const [name, column] = columns[k]!;
    track[name] = unpackColumn(column);
    if (k < columns.length - 1 && performance.now() - since >= sliceMs) {
      await pause();
      since = performance.now();
    }
  }
  return track;
}
