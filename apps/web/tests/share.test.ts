import { describe, expect, it } from "vitest";
import type { StatusRow } from "../src/host/types";
import { inviteLink } from "../src/lib/airframe";
import { candidateLabel, filesLine, mintsLink, shareCandidates, shareInput } from "../src/lib/share";

describe("what the share dialog sends", () => {
  it.each([
    ["mine", "  ", { name: null, description: null, visibility: "hidden", join_policy: "invite" }, false],
    ["link", "", { name: null, description: null, visibility: "unlisted", join_policy: "invite" }, true],
    ["request", " Club jet ", { name: "Club jet", description: null, visibility: "public", join_policy: "request" }, true],
    ["open", "Kilo", { name: "Kilo", description: null, visibility: "public", join_policy: "open" }, true],
  ] as const)("%s with the name %j", (choice, name, input, link) => {
    expect(shareInput(name, choice)).toEqual(input);
    expect(mintsLink(choice)).toBe(link);
  });

  it.each([
    ["https://corvane.example", "https://corvane.example/invites/abc"],
    ["https://corvane.example///", "https://corvane.example/invites/abc"],
    ["", "/invites/abc"],
  ])("the link of %j", (origin, link) => {
    expect(inviteLink(origin, "abc")).toBe(link);
  });
});

describe("the done step's files line", () => {
  it.each([
    [{ files: { entry: 1, files: 1425, bytes: 48_234_496 }, files_not_up: null }, true, "Its files are up: entry 1, 1425 files, 46.0 MB. A member can book it and fly."],
    [{ files: null, files_not_up: "the files did not go up (503)" }, false, "Its files are not up yet: the files did not go up (503)"],
    [{ files: null, files_not_up: null }, false, "Its files are not up yet: nothing was uploaded"],
  ])("%j", (outcome, ok, text) => {
    expect(filesLine(outcome)).toEqual({ ok, text });
  });
});

describe("the airframes of this PC left to share", () => {
  const row = (over: Partial<StatusRow>) => ({ uuid: "u", reg: "N650KE", msn: 6123, livery: "", flights: 12, classification: "personal", platform: null, ...over }) as StatusRow;

  it("are the personal rows with no platform record", () => {
    const rows = [
      row({ uuid: "a" }),
      row({ uuid: "b", platform: { id: "af" } as StatusRow["platform"] }),
      row({ uuid: "c", classification: "offline" }),
      row({ uuid: "d", classification: "shared_by_me" }),
    ];
    expect(shareCandidates(rows).map((r) => r.uuid)).toEqual(["a"]);
    expect(shareCandidates(undefined)).toEqual([]);
  });

  it.each([
    [row({}), "N650KE · MSN 6123 · Default livery · 12 flights"],
    [row({ livery: "House colours", flights: 0 }), "N650KE · MSN 6123 · House colours · 0 flights"],
  ])("labels %#", (r, label) => {
    expect(candidateLabel(r)).toBe(label);
  });
});
