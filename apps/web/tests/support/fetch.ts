// Records the requests the platform client sends and answers them from a script.
import { vi } from "vitest";

export interface Sent {
  method: string;
  url: string;
  headers: Headers;
  body: string;
}

export function fakeFetch(answer: (req: Sent) => Response | Promise<Response> = () => new Response(null, { status: 204 })) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = input instanceof Request ? input : new Request(input, init);
    const req = { method: request.method, url: request.url, headers: request.headers, body: await request.clone().text() };
    sent.push(req);
    return answer(req);
  });
  vi.stubGlobal("fetch", fetch);
  return { sent, fetch };
}

export function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}
