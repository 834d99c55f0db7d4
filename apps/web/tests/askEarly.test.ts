import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { configureApi, queries } from "../src/api";
import { askAirframe, askAirframes, askTogether } from "../src/lib/askEarly";
import { fakeFetch, json } from "./support/fetch";

const BASE = "http://platform.test";
const ME = { user: { id: "u1", handle: "pilot" } };
const REFUSED = { error: { code: "unauthenticated", message: "sign in" } };

/**
 * The platform as the page meets it: `me` and the airframe answer with these statuses and bodies.
 * The pilot's answer waits until the airframe has been asked for, so a page that asked one after
 * the other would never see it.
 */
function platform(me: [number, unknown], airframe: [number, unknown]) {
  let airframeAsked = () => {};
  const both = new Promise<void>((resolve) => (airframeAsked = resolve));
  const { sent } = fakeFetch(async (req) => {
    const path = new URL(req.url).pathname;
    if (path === "/api/v1/me") {
      await both;
      return json(...me);
    }
    if (path === "/api/v1/airframes/af1") {
      airframeAsked();
      return json(...airframe);
    }
    return json(200, { items: [], total: 0 });
  });
  configureApi({ baseUrl: BASE, bearer: null, client: null });
  return { asked: () => sent.map((s) => new URL(s.url).pathname).sort() };
}

const client = () => new QueryClient({ defaultOptions: { queries: { retry: false } } });

describe("the first answers of an airframe's page", () => {
  it.each([
    ["a member", [200, ME], [200, { id: "af1", your_role: "pilot" }]],
    ["a visitor, refused", [401, REFUSED], [401, REFUSED]],
    ["an airframe that is not there", [200, ME], [404, { error: { code: "not_found", message: "gone" } }]],
    ["a platform failing", [500, { error: { code: "internal", message: "boom" } }], [500, { error: { code: "internal", message: "boom" } }]],
  ] as const)("%s: the pilot and the airframe are asked at once, and a failure is left to the page", async (_who, me, airframe) => {
    const { asked } = platform(me as [number, unknown], airframe as [number, unknown]);
    await askTogether(client(), [askAirframe("af1")]);
    expect(asked()).toEqual(["/api/v1/airframes/af1", "/api/v1/me"]);
  });

  it("the page's queries find the answers in the cache: a second ask, as a second loader's, sends nothing", async () => {
    const { asked } = platform([200, ME], [200, { id: "af1", your_role: "owner" }]);
    const qc = client();
    await Promise.all([askTogether(qc, [askAirframe("af1")]), askTogether(qc, [askAirframe("af1")])]);
    await askTogether(qc, [askAirframe("af1"), askAirframes("public", "", { joined: "exclude", sort: "updated" })]);
    expect(qc.getQueryData(queries.airframe("af1").queryKey)).toMatchObject({ your_role: "owner" });
    expect(qc.getQueryData(queries.me().queryKey)).toEqual(ME);
    expect(qc.getQueryData(queries.airframes("public", "", { joined: "exclude", sort: "updated" }).queryKey)).toEqual({ items: [], total: 0 });
    expect(asked()).toEqual(["/api/v1/airframes", "/api/v1/airframes/af1", "/api/v1/me"]);
  });
  it("takes the airframe's record from the head's early request, and asks for it when that failed", async () => {
    const record = { id: "af1", your_role: "pilot" };
    const { asked } = platform([200, ME], [200, record]);
    const qc = client();
    window.__tdwEarly = { airframe: { id: "af1", answer: Promise.resolve(json(200, { ...record, early: true })) } };
    await askAirframe("af1")(qc);
    expect(qc.getQueryData(queries.airframe("af1").queryKey)).toMatchObject({ early: true });
    expect(asked()).toEqual([]);

    const again = client();
    window.__tdwEarly = { airframe: { id: "af1", answer: Promise.resolve(null) } };
    await askTogether(again, [askAirframe("af1")]);
    expect(again.getQueryData(queries.airframe("af1").queryKey)).toEqual(record);
    expect(window.__tdwEarly).toEqual({});
  });
});
