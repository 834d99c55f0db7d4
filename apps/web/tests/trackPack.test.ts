import { describe, expect, it } from "vitest";
import { packTrack, unpackTrackInSteps } from "../src/lib/trackPack";

describe("a track handed over in buffers", () => {
  it("comes back as its JSON read it, columns of every kind", async () => {
    const track = {
      t: [0, 1, 2],
      alt_ft: [100.5, null, -3],
      on_ground: [true, false, true],
      empty: [],
      mixed: [1, "two", null],
      note: "not a column",
    };
    const packed = packTrack(track);
    expect(packed.columns.t!.kind).toBe("numbers");
    expect(packed.columns.alt_ft!.kind).toBe("numbers");
    expect(packed.columns.on_ground!.kind).toBe("booleans");
    expect(packed.columns.mixed!.kind).toBe("as-is");
    // One buffer a column of numbers or booleans, nothing else.
    expect(packed.buffers).toHaveLength(3);
    await expect(unpackTrackInSteps(structuredClone(packed, { transfer: packed.buffers }))).resolves.toEqual(track);
  });

  it("is rebuilt in steps, a pause between slices, to the same track", async () => {
    const track = Object.fromEntries([...Array(6)].map((_, k) => [`c${k}`, [k, null, k + 0.5]]));
    let pauses = 0;
    // A slice of no time: a pause before every column but the first.
    const rebuilt = await unpackTrackInSteps(packTrack(track), { sliceMs: 0, pause: async () => void pauses++ });
    expect(rebuilt).toEqual(track);
    expect(pauses).toBe(5);
  });
});
