// A flight's track handed from a worker to the page in whole blocks of memory: each column of
// numbers (a null as NaN, which JSON cannot hold) or of booleans moves as one buffer, instead of
// being copied value by value on the page's thread; any other column is copied as it is.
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

/** The track as its JSON read: plain arrays of numbers (or null) and of booleans. */
export function unpackTrack(packed: Pick<PackedTrack, "columns">): Record<string, unknown> {
  const track: Record<string, unknown> = {};
  for (const [name, column] of Object.entries(packed.columns)) {
    if (column.kind === "numbers") {
      const out: (number | null)[] = new Array(column.data.length);
      for (let i = 0; i < column.data.length; i++) {
        const v = column.data[i]!;
        out[i] = Number.isNaN(v) ? null : v;
      }
      track[name] = out;
    } else if (column.kind === "booleans") {
      const out: boolean[] = new Array(column.data.length);
      for (let i = 0; i < column.data.length; i++) out[i] = column.data[i] === 1;
      track[name] = out;
    } else track[name] = column.data;
  }
  return track;
}
