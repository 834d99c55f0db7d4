// The airframe pages' first answers asked for while the pages' code still loads: the signed-in
// pilot first, then what the page shows of the airframe. A visitor's page asks nothing more than
// the pilot (the answer says nobody is signed in); a member's rows wait for the airframe's answer,
// which names the role. The pages' own queries find the answers, or the requests in flight, in the
// cache; a failure is left to them, as if nothing had been asked before.
import type { QueryClient } from "@tanstack/react-query";
import type { AirframeDetail } from "@tdw/api-client";
import { queries, type AirframeFilters, type AirframeScope } from "../api";

type Ask = (queryClient: QueryClient) => Promise<unknown>;

const quietly = (p: Promise<unknown>) => p.catch(() => undefined);

/** Asks for the pilot, then (when somebody is signed in) for every request of `after`. */
export function whenSignedIn(queryClient: QueryClient, after: readonly Ask[]): Promise<unknown> {
  return quietly(
    queryClient.ensureQueryData(queries.me()).then((me) => (me ? Promise.all(after.map((ask) => quietly(ask(queryClient)))) : undefined)),
  );
}

export const askAirframe = (id: string): Ask => (qc) => qc.ensureQueryData(queries.airframe(id));

/** The airframe, then the requests that need its answer (the member's rows, for one). */
export const askForMember = (id: string, rows: (af: AirframeDetail, qc: QueryClient) => readonly Promise<unknown>[]): Ask => (qc) =>
  qc.ensureQueryData(queries.airframe(id)).then((af) => (af.your_role ? Promise.all(rows(af, qc).map(quietly)) : undefined));

export const askFlights = (id: string): Ask => (qc) => qc.ensureQueryData(queries.flights(id));

export const askSlots = (id: string, from: string, to: string): Ask => (qc) => qc.ensureQueryData(queries.airframeSlots(id, from, to));

export const askAirframes = (scope: AirframeScope, q: string, more: AirframeFilters): Ask => (qc) => qc.ensureQueryData(queries.airframes(scope, q, more));
