import { describe, expect, it } from "vitest";
import { uploadFilePath, uploadLine, type Upload } from "../src/lib/uploads";

const base: Upload = {
  version: { seq: 42 }, flights_added: 2, files: [], package_bytes: 0, metadata_only: true, recorded_at: "2026-12-14 21:40:00 UTC",
};

describe("what this PC returned", () => {
  it.each([
    ["numbers only", base, "Entry 42: numbers only, no files, 2 new flights, 2026-12-14 21:40:00 UTC"],
    [
      "a package",
      { ...base, metadata_only: false, package_bytes: 3 * 1024 * 1024, files: [{ path: "a", bytes: 1, sha256: "x" }, { path: "b", bytes: 1, sha256: "y" }] },
      "Entry 42: 2 files, 3.0 MB, 2 new flights, 2026-12-14 21:40:00 UTC",
    ],
    // The time as the program gives it, seconds and all.
    ["as the program gives it", { ...base, recorded_at: "2026-12-17T20:34:38Z" }, "Entry 42: numbers only, no files, 2 new flights, 2026-12-17T20:34:38Z"],
  ])("%s", (_n, record, line) => {
    expect(uploadLine(record)).toBe(line);
  });

  it.each([
    ["airframe/0123456789abcdef01234567/Output/state.json", "Output/state.json"],
    ["airframe/ABCDEF/x.cfg", "x.cfg"],
    ["airframe/not-hex/x.cfg", "airframe/not-hex/x.cfg"],
    ["livery/airframe/01/x", "livery/airframe/01/x"],
  ])("%s shows as %s", (path, shown) => {
    expect(uploadFilePath(path)).toBe(shown);
  });
});
