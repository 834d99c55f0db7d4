import { ApiError, createApi, errorDetail, unwrap } from "@tdw/api-client";
import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ADMIN_VIEW_HEADER, api, clientHeader, configureApi, loginUrl, queries, setAdminView } from "../src/api";
import { fakeFetch, json, type Sent } from "./support/fetch";

const BASE = "http://127.0.0.1:9";

describe("createApi", () => {
  it("adds the bearer and asks for JSON, keeping an accept header the caller set", async () => {
    const { sent } = fakeFetch(() => json(200, {}));
    const client = createApi({ baseUrl: `${BASE}/`, bearer: "tok" });
    await client.GET("/api/v1/me");
    await client.GET("/api/v1/me", { headers: { accept: "text/plain" } });
    await createApi({ baseUrl: BASE }).GET("/api/v1/me");
    expect(sent.map((s) => [s.url, s.headers.get("authorization"), s.headers.get("accept")])).toEqual([
      [`${BASE}/api/v1/me`, "Bearer tok", "application/json"],
      [`${BASE}/api/v1/me`, "Bearer tok", "text/plain"],
      [`${BASE}/api/v1/me`, null, "application/json"],
    ]);
  });

  it("calls onUnauthorized on a 401 and passes the answer on", async () => {
    fakeFetch(() => json(401, { error: { code: "unauthenticated", message: "sign in" } }));
    const onUnauthorized = vi.fn();
    const result = await createApi({ baseUrl: BASE, onUnauthorized }).GET("/api/v1/me");
    expect(onUnauthorized).toHaveBeenCalledOnce();
    expect(() => unwrap(result)).toThrow(expect.objectContaining({ status: 401, code: "unauthenticated" }));
  });

  it("percent-encodes ids in path parameters", async () => {
    const { sent } = fakeFetch(() => json(200, {}));
    await createApi({ baseUrl: BASE }).GET("/api/v1/airframes/{id}", { params: { path: { id: "../admin?x=1#y" } } });
    await createApi({ baseUrl: BASE }).POST("/api/v1/invites/{code}:accept", { params: { path: { code: "a/b c" } } });
    expect(sent.map((s) => s.url)).toEqual([
      `${BASE}/api/v1/airframes/..%2Fadmin%3Fx%3D1%23y`,
      `${BASE}/api/v1/invites/a%2Fb%20c:accept`,
    ]);
  });
});

describe("errors and unwrap", () => {
  it.each([
    [{ error: { code: "lease_held", message: "someone flies it", details: { holder: "ana" } } }, 409, "lease_held", "someone flies it", { holder: "ana" }],
    [{ error: { code: "lease_held" } }, 409, "request_failed", "request failed with status 409", undefined],
    ["<html>bad gateway</html>", 502, "request_failed", "request failed with status 502", undefined],
    [undefined, 500, "request_failed", "request failed with status 500", undefined],
  ])("a failed answer %o becomes an ApiError", (body, status, code, message, details) => {
    const error = new ApiError(status, body);
    expect(error).toMatchObject({ name: "ApiError", status, code, message });
    expect(error.details).toEqual(details);
    expect(error).toBeInstanceOf(Error);
  });

  it("errorDetail reads only a whole envelope", () => {
    expect(errorDetail({ error: { code: "a", message: "b" } })).toEqual({ code: "a", message: "b" });
    expect(errorDetail({ error: "nope" })).toBeUndefined();
    expect(errorDetail(null)).toBeUndefined();
  });

  it.each([
    [json(200, { a: 1 }), { a: 1 }],
    [new Response(null, { status: 204 }), undefined],
  ])("unwrap of a successful answer gives its data", async (response, data) => {
    fakeFetch(() => response);
    expect(unwrap(await createApi({ baseUrl: BASE }).GET("/api/v1/me"))).toEqual(data);
  });

  it("unwrap throws for an empty error text and for a failed answer without body", async () => {
    expect(() => unwrap({ error: "", response: new Response(null, { status: 400 }) })).toThrow(ApiError);
    fakeFetch(() => new Response(null, { status: 503 }));
    expect(() => unwrap({ data: undefined, response: new Response(null, { status: 503 }) })).toThrow(
      "request failed with status 503",
    );
  });
});

describe("the application's client", () => {
  let sent: Sent[];
  beforeEach(() => {
    sent = fakeFetch(() => json(200, { items: [], total: 0 })).sent;
  });

  it("a client of null sends no client header", async () => {
    configureApi({ baseUrl: BASE, bearer: null, client: null });
    expect(clientHeader()).toBeNull();
    await api.GET("/api/v1/me");
    expect(sent[0]!.headers.get("x-tdw-client")).toBeNull();
    expect(sent[0]!.headers.get("authorization")).toBeNull();
  });

  it("the administrator's view header goes on every request while it is on", async () => {
    configureApi({ baseUrl: BASE, bearer: "t", client: "companion/1.0.0" });
    expect(setAdminView(true)).toBe(true);
    expect(setAdminView(true)).toBe(false);
    await api.GET("/api/v1/me");
    configureApi({ baseUrl: BASE, bearer: "t", client: "companion/1.0.0" });
    await api.GET("/api/v1/me");
    expect(setAdminView(false)).toBe(true);
    await api.GET("/api/v1/me");
    expect(sent.map((s) => s.headers.get(ADMIN_VIEW_HEADER))).toEqual(["admin", "admin", null]);
    expect(sent[0]!.headers.get("x-tdw-client")).toBe("companion/1.0.0");
  });

  it("loginUrl encodes the whole path", () => {
    expect(loginUrl("/airframes/a b/history")).toBe("/api/v1/auth/discord/start?next=%2Fairframes%2Fa%20b%2Fhistory");
  });

  it.each([
    [queries.airframes("public", ""), ["airframes", "public", "", "", "", ""], "scope=public&limit=100"],
    [
      queries.airframes("member", "cl 650", { joined: "include", continent: "EU", sort: "flown" }),
      ["airframes", "member", "cl 650", "include", "EU", "flown"],
      "scope=member&q=cl%20650&continent=EU&limit=100&joined=include&sort=flown",
    ],
    [queries.logbook("mine", {}, 0, 50), ["logbook", "mine", "", "", "", 0, 50], "scope=mine&limit=50&offset=0"],
    [queries.techLog("a1"), ["tech-log", "a1", ""], "limit=200"],
    [queries.adminUsers(""), ["admin", "users", ""], "limit=100"],
  ])("%# builds its key and its query", async (options, key, query) => {
    configureApi({ baseUrl: BASE, bearer: null, client: null });
    expect(options.queryKey).toEqual(key);
    await new QueryClient().fetchQuery(options as never);
    expect(new URL(sent[0]!.url).search.slice(1)).toBe(query);
  });

  it("me answers null when signed out and fails on a server error", async () => {
    // The client takes the page's fetch when it is made.
    const answering = (response: () => Response) => {
      fakeFetch(response);
      configureApi({ baseUrl: BASE, bearer: null, client: null });
    };
    answering(() => json(401, { error: { code: "unauthenticated", message: "sign in" } }));
    await expect(new QueryClient().fetchQuery(queries.me())).resolves.toBeNull();
    answering(() => json(401, {}));
    await expect(new QueryClient().fetchQuery(queries.config())).resolves.toEqual({ maps: null });
    answering(() => json(500, { error: { code: "internal", message: "boom" } }));
    await expect(new QueryClient().fetchQuery(queries.me())).rejects.toMatchObject({ status: 500, code: "internal" });
  });
});
