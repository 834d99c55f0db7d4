// What the page's head asked the platform for before the entry chunk arrived: in a plain browser,
// /api/v1/me (the inline script the build writes beside the entry's tag).
import type { Me } from "@tdw/api-client";

export interface EarlyStart {
  me?: Promise<Response | null>;
}

declare global {
  interface Window {
    __tdwEarly?: EarlyStart;
  }
}

/** The early answer to /me, once: a later reading asks the platform again. */
export function takeEarlyMe(): Promise<Response | null> | undefined {
  const early = typeof window === "undefined" ? undefined : window.__tdwEarly;
  const me = early?.me;
  if (early) delete early.me;
  return me;
}

/**
 * The signed-in pilot from the early answer, as the me query reads it: a 401 is a visitor (null); a
 * request that failed, or any other answer, is asked again the query's own way, so that its errors
 * and retries stay the same.
 */
export async function meFrom(early: Promise<Response | null>, ask: () => Promise<Me | null>): Promise<Me | null> {
  const res = await early.catch(() => null);
  if (res?.status === 401) return null;
  if (res?.ok) {
    try {
      return (await res.json()) as Me;
    } catch {
      return ask();
    }
  }
  return ask();
}
