// The answers an airframe page's first paint waits for, asked for while the page's code still
// loads and all at once: the signed-in pilot and the page's main record. The rest of the page asks
// for its rows once it is drawn, as before, not to crowd the first paint's requests. A visitor's
// requests are refused as they would be later (the page asks the visitor to sign in whatever they
// answer). The pages' own queries find the answers, or the requests in flight, in the cache; a
// failure is left to them, as if nothing had been asked before.
import type { QueryClient } from "@tanstack/react-query";
import type { AirframeDetail } from "@tdw/api-client";
import { queries, type AirframeFilters, type AirframeScope } from "../api";
import { jsonFrom, takeEarlyAirframe } from "./early";

type Ask = (queryClient: QueryClient) => Promise<unknown>;

const quietly = (p: Promise<unknown>) => p.catch(() => undefined);

/** Asks for the pilot and for every request of `with_` at once; resolves when all have answered. */
export function askTogether(queryClient: QueryClient, with_: readonly Ask[]): Promise<unknown> {
  return Promise.all([quietly(queryClient.ensureQueryData(queries.me())), ...with_.map((ask) => quietly(ask(queryClient)))]);
}

/** The airframe's record, from the head's early request when it asked for this one. */
export const askAirframe = (id: string): Ask => (qc) => {
  const query = queries.airframe(id);
  const answer = takeEarlyAirframe(id);
  if (!answer) return qc.ensureQueryData(query);
  const ask = query.queryFn as () => Promise<AirframeDetail>;
  return qc.ensureQueryData({ ...query, queryFn: () => jsonFrom(answer, ask) });
};

export const askAirframes = (scope: AirframeScope, q: string, more: AirframeFilters): Ask => (qc) => qc.ensureQueryData(queries.airframes(scope, q, more));
