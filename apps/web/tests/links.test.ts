import { describe, expect, it } from "vitest";
import { sameSitePath } from "../src/lib/links";

describe("sameSitePath", () => {
  it.each([
    ["/airframes/a1/history", "/airframes/a1/history"],
    ["/logbook?scope=fleet#top", "/logbook?scope=fleet#top"],
    ["/", "/"],
    ["/a/../pc", "/pc"],
    ["//evil.example/x", null],
    ["/\\evil.example", null],
    ["/\t/evil.example", null],
    ["https://evil.example/", null],
    ["javascript:alert(1)", null],
    ["airframes/a1", null],
    [" /airframes", null],
    ["", null],
    [null, null],
  ])("%j is %j", (link, path) => expect(sameSitePath(link)).toBe(path));
});
