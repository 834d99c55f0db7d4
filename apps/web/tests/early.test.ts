import { ApiError } from "@tdw/api-client";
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
    ["a 503 is asked again the query's way", () => Promise.resolve(json(503, {})), "asked", 1],
    ["a request that failed is asked again", () => Promise.reject(new TypeError("Failed to fetch")), "asked", 1],
  ])("%s", async (_name, early, expected, asks) => {
    const ask = vi.fn(async () => "asked" as never);
    await expect(jsonFrom((early as () => Promise<Response | null>)(), ask)).resolves.toEqual(expected);
    expect(ask).toHaveBeenCalledTimes(asks);
  });

  // A refusal answers the same when asked again, and the queries do not retry one: it is the
  // query's own error at once, with the platform's code and message when it gave them.
  it.each([
    ["a visitor's 401", json(401, { error: { code: "unauthorized", message: "Sign in first." } }), 401, "unauthorized", "Sign in first."],
    ["a 404", json(404, { error: { code: "not_found", message: "No such airframe." } }), 404, "not_found", "No such airframe."],
    ["a 403 without the platform's envelope", new Response("forbidden", { status: 403 }), 403, "request_failed", "request failed with status 403"],
  ])("%s is the query's refusal, with no second request", async (_name, early, status, code, message) => {
    const ask = vi.fn(async () => "asked" as never);
    const refused = await jsonFrom(Promise.resolve(early), ask).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ApiError);
    expect(refused).toMatchObject({ status, code, message });
    expect(ask).not.toHaveBeenCalled();
  });

  it("is taken once, and only for the airframe it was asked for", () => {
    const answer = Promise.resolve(null);
    window.__tdwEarly = { airframe: { id: "af-1", answer } };
    expect(takeEarlyAirframe("af-2")).toBeUndefined();
    expect(takeEarlyAirframe("af-1")).toBe(answer);
    expect(takeEarlyAirframe("af-1")).toBeUndefined();
  });
});
