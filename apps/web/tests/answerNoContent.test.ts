// @vitest-environment node
// An answer without content through the platform client. Run with Node's own Response, which,
// as the browsers' does, refuses to be made with a body for such a status.
import { createApi } from "@tdw/api-client";
import { expect, it } from "vitest";
import { fakeFetch } from "./support/fetch";

it.each([204, 205])("a %i answer goes through though the browser gives it an empty body stream", async (status) => {
  // Chromium hands such an answer over with a body stream of no bytes.
  fakeFetch(() => {
    const answer = new Response(null, { status });
    Object.defineProperty(answer, "body", { value: new ReadableStream({ start: (c) => c.close() }) });
    return answer;
  });
  const result = await createApi({ baseUrl: "http://127.0.0.1:9" }).DELETE("/api/v1/me", { body: { handle: "leaver" } });
  expect(result.error).toBeUndefined();
  expect(result.response.status).toBe(status);
});
