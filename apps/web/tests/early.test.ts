import { afterEach, describe, expect, it, vi } from "vitest";
import { jsonFrom, meFrom, takeEarlyAirframe, takeEarlyMe } from "../src/lib/early";

const ME = { user: { id: "u1", handle: "kit" } };
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

afterEach(() => delete window.__tdwEarly);

describe("the early answer to /me", () => {
  it.each([
    ["a 200 is the pilot, with no second request", () => Promise.resolve(json(200, ME)), ME, 0],
    ["a 401 is a visitor", () => Promise.resolve(json(401, { error: { code: "unauthorized", message: "sign in" } })), null, 0],
    ["a 503 is asked again the query's way", () => Promise.resolve(json(503, {})), "asked", 1],
    ["a 200 that is not JSON is asked again", () => Promise.resolve(new Response("<html>", { status: 200 })), "asked", 1],
    ["a request that failed (null) is asked again", () => Promise.resolve(null), "asked", 1],
    ["a rejected request is asked again", () => Promise.reject(new TypeError("Failed to fetch")), "asked", 1],
  ])("%s", async (_name, early, expected, asks) => {
    const ask = vi.fn(async () => "asked" as never);
    await expect(meFrom((early as () => Promise<Response | null>)(), ask)).resolves.toEqual(expected);
    expect(ask).toHaveBeenCalledTimes(asks);
  });

  it("is taken once: a later reading finds none", () => {
    const me = Promise.resolve(null);
    window.__tdwEarly = { me };
    expect(takeEarlyMe()).toBe(me);
    expect(takeEarlyMe()).toBeUndefined();
  });

  it("is none when the head asked for nothing", () => expect(takeEarlyMe()).toBeUndefined());
});

describe("the early answer for an airframe", () => {
  const AF = { id: "af-1", identity: { reg: "N1" } };
  it.each([
    ["a 200 is the record, with no second request", () => Promise.resolve(json(200, AF)), AF, 0],
    ["a 401 is asked again, so that the query refuses it its own way", () => Promise.resolve(json(401, {})), "asked", 1],
    ["a 404 is asked again", () => Promise.resolve(json(404, {})), "asked", 1],
    ["a request that failed is asked again", () => Promise.reject(new TypeError("Failed to fetch")), "asked", 1],
  ])("%s", async (_name, early, expected, asks) => {
    const ask = vi.fn(async () => "asked" as never);
    await expect(jsonFrom((early as () => Promise<Response | null>)(), ask)).resolves.toEqual(expected);
    expect(ask).toHaveBeenCalledTimes(asks);
  });

  it("is taken once, and only for the airframe it was asked for", () => {
    const answer = Promise.resolve(null);
    window.__tdwEarly = { airframe: { id: "af-1", answer } };
    expect(takeEarlyAirframe("af-2")).toBeUndefined();
    expect(takeEarlyAirframe("af-1")).toBe(answer);
    expect(takeEarlyAirframe("af-1")).toBeUndefined();
  });
});
