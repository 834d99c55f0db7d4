import { describe, expect, it } from "vitest";
import { adminSearch, adminSize, buildLine, overviewTiles, type Overview } from "../src/lib/admin";
import { noticeBody, noticeLines, noticeMoment, noticeReady, whenLine } from "../src/lib/notice";

describe("the panel's address", () => {
  it.each([
    [{ tab: "anything" }, { tab: "users", q: "" }],
    [{ tab: "errors", q: "oil" }, { tab: "errors", q: "oil" }],
    [{ tab: "notice", q: 42 }, { tab: "notice", q: "" }],
    [{}, { tab: "users", q: "" }],
  ])("%j opens %j", (search, view) => {
    expect(adminSearch(search)).toEqual(view);
  });
});

describe("sizes", () => {
  it.each([
    [1023, "1023 B"],
    [1536, "2 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [3 * 1024 ** 3, "3.00 GB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(adminSize(bytes)).toBe(text);
  });
});

describe("the overview's tones", () => {
  const base: Overview = {
    users: 3, admins: 1, sessions: 4, airframes: { total: 2, public: 1, unlisted: 0, hidden: 1 }, leases: { active: 1, stuck: 0 },
    versions: 9, flights: 7, database_bytes: 2048, storage_bytes: 1024 ** 3, errors_24h: 0, failed_deliveries_24h: 0, client_errors_24h: 0, refusals_24h: 0,
  };
  const tone = (o: Partial<Overview>, label: string) => overviewTiles({ ...base, ...o }).find((t) => t.label === label)?.tone;
  it.each([
    [{}, "Errors, 24 h", undefined],
    [{ client_errors_24h: 2 }, "Errors, 24 h", "warn"],
    [{ errors_24h: 1, client_errors_24h: 2 }, "Errors, 24 h", "bad"],
    [{ leases: { active: 2, stuck: 1 } }, "Booked now", "warn"],
    [{ refusals_24h: 1 }, "Refused returns, 24 h", "warn"],
  ])("%j gives %s the tone %s", (o, label, t) => {
    expect(tone(o, label)).toBe(t);
  });
  it("writes the sizes by the panel's rule", () => {
    expect(overviewTiles(base).find((t) => t.label === "Database")).toEqual({ label: "Database", value: "2 KB", note: "1.00 GB of packages" });
  });
});

describe("a client error's build", () => {
  it.each([
    [{ client: "companion", version: "0.4.1", os: "linux" }, "companion 0.4.1 · linux"],
    [{ client: "web", version: "2026.12", os: null }, "web 2026.12"],
  ])("%j", (e, line) => {
    expect(buildLine(e)).toBe(line);
  });
});

describe("the notice", () => {
  // The tests run on Berlin's clock, an hour ahead of UTC in November.
  it("a planned notice's time is read on the reader's clock and said in UTC", () => {
    const at = noticeMoment("planned", "2026-11-07T21:00")!;
    expect(at.toISOString()).toBe("2026-11-07T20:00:00.000Z");
    expect(whenLine(at)).toBe("When: Saturday 7 November, 20:00 UTC.");
    expect(noticeBody("planned", " Reset ", " text ", at)).toEqual({ kind: "planned", title: "Reset", text: "text", at: "2026-11-07T20:00:00.000Z" });
  });

  it.each([
    ["incident", "2026-11-07T21:00"],
    ["planned", ""],
    ["planned", "tomorrow"],
  ] as const)("%s with %j has no moment", (kind, local) => {
    expect(noticeMoment(kind, local)).toBeNull();
    expect(noticeBody(kind, "t", "x", noticeMoment(kind, local))).not.toHaveProperty("at");
  });

  it.each([
    ["", null, []],
    ["one\r\n\r\nthree", null, ["one", "", "three"]],
    ["  body  ", new Date("2026-11-01T09:05:00Z"), ["When: Sunday 1 November, 09:05 UTC.", "body"]],
  ])("the lines of %j", (text, at, lines) => {
    expect(noticeLines(text, at)).toEqual(lines);
  });

  it.each([
    ["Title", "Text", true],
    ["   ", "Text", false],
    ["Title", " \n ", false],
  ])("%j and %j ready: %s", (title, text, ready) => {
    expect(noticeReady(title, text)).toBe(ready);
  });
});
