import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configureApi } from "../src/api";
import { installErrorReporting, MESSAGE_MAX, REMEMBER_MS, reportError, resetReporting, stripHomePaths } from "../src/lib/report";
import { fakeFetch, type Sent } from "./support/fetch";

let sent: Sent[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-10-22T12:00:00Z"));
  sent = fakeFetch().sent;
  configureApi({ baseUrl: "http://127.0.0.1:9", bearer: null, client: null });
  resetReporting();
});
afterEach(() => vi.useRealTimers());

const bodies = async () => {
  await vi.waitFor(() => undefined);
  await new Promise((r) => setTimeout(r, 0));
  return sent.map((s) => JSON.parse(s.body) as Record<string, any>);
};

describe("the reporting budget", () => {
  it("sends at most 20 distinct reports per five minutes, then 20 again", async () => {
    const results = Array.from({ length: 21 }, (_, i) => reportError({ code: "e", message: `m${i}` }));
    expect(results.filter(Boolean)).toHaveLength(20);
    expect(results[20]).toBe(false);
    vi.setSystemTime(Date.now() + REMEMBER_MS);
    expect(reportError({ code: "e", message: "m20" })).toBe(true);
    expect(await bodies()).toHaveLength(21);
  });

  it("tells the same code and message once in five minutes", () => {
    expect(reportError({ code: "e", message: "same" })).toBe(true);
    expect(reportError({ code: "e", message: "same" })).toBe(false);
    expect(reportError({ code: "e", message: "  same \n" })).toBe(false);
    expect(reportError({ code: "e", message: "other" })).toBe(true);
    vi.setSystemTime(Date.now() + REMEMBER_MS);
    expect(reportError({ code: "e", message: "same" })).toBe(true);
  });

  it.each([
    [{ code: "e", message: " \n\t " }],
    [{ code: "unauthenticated", message: "sign in" }],
  ])("sends nothing for %o", async (report) => {
    expect(reportError(report)).toBe(false);
    expect(await bodies()).toEqual([]);
  });
});

describe("what a report carries", () => {
  it("folds and cuts the code and the message", async () => {
    reportError({ code: `  a   b${"c".repeat(80)}`, message: "x".repeat(3000) });
    reportError({ code: "   ", message: "no code" });
    const [first, second] = await bodies();
    expect(first!.code).toBe(`a b${"c".repeat(61)}`);
    expect(first!.message).toHaveLength(MESSAGE_MAX);
    expect(second!.code).toBe("error");
  });

  it.each([
    ["cannot read /home/pilot/x-plane/Output/a.json: denied", "cannot read ~/x-plane/Output/a.json: denied"],
    ["open '/Users/Jane Doe/file'", "open '~ Doe/file'"],
    ["at C:\\Users\\jane\\AppData\\x.log", "at ~\\AppData\\x.log"],
    ["at c:\\users\\jane", "at ~"],
    ["/homestead/x stays", "/homestead/x stays"],
  ])("strips the home path of %s", (input, output) => expect(stripHomePaths(input)).toBe(output));

  it("strips home paths and tokens everywhere in the context", async () => {
    reportError({
      code: "e",
      message: "failed with Bearer abc.def for /home/pilot/a",
      context: { nested: { path: "/home/pilot/b", list: ["/home/pilot/c"] }, session_token: "abc.def" },
    });
    const [body] = await bodies();
    expect(body!.message).toBe("failed with Bearer [hidden] for ~/a");
    expect(body!.context.nested).toEqual({ path: "~/b", list: ["~/c"] });
    expect(body!.context.session_token).toBe("[hidden]");
    expect(JSON.stringify(body)).not.toContain("abc.def");
  });

  it("in a browser the version is 'site' and the context names the browser", async () => {
    reportError({ code: "e", message: "m", context: { extra: 1 } });
    const [body] = await bodies();
    expect(body).toMatchObject({ client: "web", version: "site", code: "e", message: "m" });
    expect(Object.keys(body!.context)).toEqual(["page", "extra", "browser"]);
    expect(sent[0]!.url).toBe("http://127.0.0.1:9/api/v1/client-errors");
  });

  it("under the host the version is the program's and the context names the shell", async () => {
    configureApi({ baseUrl: "http://127.0.0.1:9", bearer: "tok", client: "companion/0.4.2" });
    reportError({ code: "e", message: "m" });
    const [body] = await bodies();
    expect(body!.version).toBe("0.4.2");
    expect(body!.context).toMatchObject({ shell: "companion/0.4.2" });
    expect(body!.context.browser).toBeUndefined();
    expect(sent[0]!.headers.get("authorization")).toBe("Bearer tok");
  });

  it("a report that cannot be sent is dropped without a failure", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    configureApi({ baseUrl: "http://127.0.0.1:9", bearer: null, client: null });
    expect(reportError({ code: "e", message: "m" })).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
  });
});

describe("installErrorReporting", () => {
  it("reports uncaught errors with their source and unanswered rejections with their own code", async () => {
    installErrorReporting();
    installErrorReporting();
    const error = new RangeError("index out of range");
    window.dispatchEvent(
      new ErrorEvent("error", { error, message: "Uncaught RangeError: index out of range", filename: "corvane-app://localhost/assets/index-AbCd1234.js", lineno: 12 }),
    );
    const coded = Object.assign(new Error("refused"), { code: "lease_held" });
    const rejection = (reason: unknown) => {
      const event = new Event("unhandledrejection") as Event & { reason: unknown };
      event.reason = reason;
      window.dispatchEvent(event);
    };
    rejection(coded);
    rejection("X-Plane is running");
    const got = (await bodies()).map((b) => [b.code, b.message, b.context.source]);
    expect(got).toEqual([
      ["RangeError", "Uncaught RangeError: index out of range", "index-AbCd1234.js:12"],
      ["lease_held", "refused", undefined],
      ["rejection", "X-Plane is running", undefined],
    ]);
  });
});
