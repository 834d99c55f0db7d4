// What the page's head asked the platform for before the entry chunk arrived, in a plain browser:
// /api/v1/me, and on an airframe's pages its record (the inline script the build writes ahead of
// the entry).
import { ApiError, type Me } from "@tdw/api-client";

export interface EarlyStart {
  me?: Promise<Response | null>;
  airframe?: { id: string; answer: Promise<Response | null> };
}

declare global {
  interface Window {
    __tdwEarly?: EarlyStart;
  }
}

const early = (): EarlyStart | undefined => (typeof window === "undefined" ? undefined : window.__tdwEarly);

/** The early answer to /me, once: a later reading asks the platform again. */
export function takeEarlyMe(): Promise<Response | null> | undefined {
  const e = early();
  const me = e?.me;
  if (e) delete e.me;
  return me;
}

/** The early answer for the airframe `id`, once; none for another airframe. */
export function takeEarlyAirframe(id: string): Promise<Response | null> | undefined {
  const e = early();
  const airframe = e?.airframe;
  if (!e || !airframe || airframe.id !== id) return undefined;
  delete e.airframe;
  return airframe.answer;
}

/**
 * An early answer's JSON when it succeeded. A refusal (a status of 400 to 499) is the query's own
 * error for it, as the query's request would have thrown it: asked again it would answer the same,
 * and the queries do not ask again what was refused. Any other answer, or a request that failed,
 * is asked again the query's own way, so that its retries stay the same.
 */
export async function jsonFrom<T>(answer: Promise<Response | null>, ask: () => Promise<T>): Promise<T> {
  const res = await answer.catch(() => null);
  if (res?.ok) {
    try {
      return (await res.json()) as T;
    } catch {
      return ask();
    }
  }
  if (res && res.status >= 400 && res.status < 500) throw new ApiError(res.status, await bodyOf(res));
  return ask();
}

/** A refusal's body as the platform client reads it: its JSON, else its text. */
async function bodyOf(res: Response): Promise<unknown> {
  const text = await res.text().catch(() => "");
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/** The signed-in pilot from the early answer, as the me query reads it: a 401 is a visitor (null). */
export async function meFrom(answer: Promise<Response | null>, ask: () => Promise<Me | null>): Promise<Me | null> {
  const res = await answer.catch(() => null);
  if (res?.status === 401) return null;
  return jsonFrom(Promise.resolve(res), ask);
}
