import { describe, expect, it } from "vitest";
import type { Settings } from "../src/host/types";
import { changelog, foundNote, formFrom, settingsPatch } from "../src/lib/settings";

const base: Settings = { read_only: false, channel: "stable", setup_hidden: false, skip_liveries: true };

describe("the settings patch", () => {
  it.each([
    ["nothing changed", base, {}, {}],
    ["liveries ticked again", base, { installLiveries: true }, { skip_liveries: false }],
    ["a folder emptied", { ...base, airframes_dir: "/x" }, { folder: "" }, { airframes_dir: "" }],
    ["the same folder", { ...base, airframes_dir: "/x" }, { folder: "/x" }, {}],
    ["a folder typed into an empty setting", base, { folder: "/y" }, { airframes_dir: "/y" }],
    ["the beta channel", base, { channel: "beta" as const }, { channel: "beta" }],
  ])("%s", (_name, settings, change, patch) => {
    expect(settingsPatch(settings, { ...formFrom(settings), ...change })).toEqual(patch);
  });
});

describe("a release's notes", () => {
  it.each([
    [null, [], "0.5.0 is out"],
    ["  faster bookings  \n\n", ["faster bookings"], "0.5.0 is out (faster bookings)"],
    ["## New\n- one\n- two", ["## New", "- one", "- two"], "0.5.0 is out; what is new is below"],
  ])("%j", (notes, lines, note) => {
    expect(changelog(notes)).toEqual(lines);
    expect(foundNote("0.5.0", changelog(notes))).toBe(note);
  });
});
