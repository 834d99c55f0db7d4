// The platform client stops reading an answer that grows past its limit, and says so as an error.
import { ANSWER_LIMIT, ApiError, createApi, unwrap } from "@tdw/api-client";
import { describe, expect, it } from "vitest";
import { fakeFetch } from "./support/fetch";

const BASE = "http://127.0.0.1:9";
const CHUNK = 1024 * 1024;

// The oversized answers hold 40 MiB, one mebibyte at a time.
const PIECES = 40;

/** An answer past the limit, counting the pieces it was asked for and whether it was let go. */
function oversized(status: number, headers: Record<string, string> = {}) {
  const source = { pulled: 0, cancelled: false };
  const piece = new Uint8Array(CHUNK).fill(0x20);
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      source.pulled += 1;
      if (source.pulled > PIECES) controller.close();
      else controller.enqueue(piece);
    },
    cancel() {
      source.cancelled = true;
    },
  });
  return { source, response: new Response(body, { status, headers: { "content-type": "application/json", ...headers } }) };
}

async function refusal(run: () => Promise<unknown>): Promise<ApiError> {
  const reason = await run().then(
    () => null,
    (e: unknown) => e,
  );
  expect(reason).toBeInstanceOf(ApiError);
  return reason as ApiError;
}

describe("the answer limit", () => {
  it("stands well above the largest real answer", () => {
    expect(ANSWER_LIMIT).toBeGreaterThanOrEqual(8 * 4_000_000);
    expect(ANSWER_LIMIT).toBeLessThan(PIECES * CHUNK);
  });

  it.each([
    ["a successful answer", 200],
    ["a failed answer", 500],
  ])("%s past the limit fails once the limit is read, and the download stops there", async (_, status) => {
    const { source, response } = oversized(status);
    fakeFetch(() => response);
    const error = await refusal(async () => unwrap(await createApi({ baseUrl: BASE }).GET("/api/v1/config")));
    expect(error).toMatchObject({ status, code: "answer_too_large", message: "The platform's answer is larger than 32 MB; the page stopped reading it." });
    // Read as a stream and stopped: a few pieces past the limit at most, and the source let go.
    expect(source.pulled).toBeLessThanOrEqual(ANSWER_LIMIT / CHUNK + 3);
    expect(source.cancelled).toBe(true);
  });

  it("a declared length past the limit fails before the body is read", async () => {
    const { source, response } = oversized(200, { "content-length": String(ANSWER_LIMIT + 1) });
    const pulledBefore = source.pulled;
    fakeFetch(() => response);
    const error = await refusal(() => createApi({ baseUrl: BASE }).GET("/api/v1/config"));
    expect(error.code).toBe("answer_too_large");
    // A stream asks its source once ahead of any reader: nothing beyond that was read.
    expect(source.pulled).toBeLessThanOrEqual(pulledBefore + 1);
    expect(source.cancelled).toBe(true);
  });

  it("a large answer within the limit reads whole", async () => {
    const samples = Array.from({ length: 36_000 }, (_, i) => [i, 47.123456 + i / 1e5, 8.654321, 12_000.5, 280.25, 0.97, 1_234.5, 88.25]);
    const text = JSON.stringify({ track: samples });
    expect(text.length).toBeGreaterThan(2_000_000);
    fakeFetch(() => new Response(text, { status: 200, headers: { "content-type": "application/json", "content-length": String(text.length) } }));
    const data = unwrap(await createApi({ baseUrl: BASE }).GET("/api/v1/config")) as unknown as { track: number[][] };
    expect(data.track).toHaveLength(36_000);
    expect(data.track[35_999]![0]).toBe(35_999);
  });
});
