// The application's one platform client, its set-up under the program's window, and the shared
// query options (keys, requests, fresh times) that every route uses.
import { ApiError, createApi, unwrap, type Api, type Middleware } from "@tdw/api-client";
import { queryOptions } from "@tanstack/react-query";
import { shareFlight } from "./lib/flightSharing";

export { ApiError, unwrap };

export const ADMIN_VIEW_HEADER = "x-tdw-view";

export interface ApiSetup {
  baseUrl: string;
  bearer: string | null;
  client: string | null;
}

let adminView = false;
let clientText: string | null = null;

const adminViewMiddleware: Middleware = {
  onRequest({ request }) {
    if (adminView) request.headers.set(ADMIN_VIEW_HEADER, "admin");
    return request;
  },
};

function withAdminView(client: Api): Api {
  client.use(adminViewMiddleware);
  return client;
}

/** The current client; replaced whole by `configureApi`, so read it at the moment of each call. */
export let api: Api = withAdminView(createApi());

export function configureApi(setup: ApiSetup): void {
  clientText = setup.client ?? null;
  const headers: Record<string, string> = {};
  if (setup.client) headers["x-tdw-client"] = setup.client;
  api = withAdminView(createApi({ baseUrl: setup.baseUrl, bearer: setup.bearer ?? undefined, headers }));
}

/** The client header text the program gave ("companion/" and its version), null in a browser. */
export function clientHeader(): string | null {
  return clientText;
}

/** Switches the administrator's view; answers whether that changed it. */
export function setAdminView(on: boolean): boolean {
  const changed = adminView !== on;
  adminView = on;
  return changed;
}

export function loginUrl(path: string): string {
  return `/api/v1/auth/discord/start?next=${encodeURIComponent(path)}`;
}

const LIMIT = 100;
const nonEmpty = (text: string | undefined) => (text ? text : undefined);

async function orOn401<T, F>(run: () => Promise<T>, fallback: F): Promise<T | F> {
  try {
    return await run();
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) return fallback;
    throw error;
  }
}

export type AirframeScope = "public" | "member" | "mine";
export interface AirframeFilters {
  joined?: string;
  continent?: string;
  sort?: string;
}
export interface LogbookFilters {
  airframe?: string;
  pilot?: string;
  q?: string;
}

type AdminSearchPath =
  | "/api/v1/admin/users"
  | "/api/v1/admin/airframes"
  | "/api/v1/admin/refusals"
  | "/api/v1/admin/client-errors"
  | "/api/v1/admin/errors";

function adminSearch(name: string, path: AdminSearchPath, q: string) {
  return queryOptions({
    queryKey: ["admin", name, q] as const,
    queryFn: async () => {
      const init = { params: { query: { q: nonEmpty(q), limit: LIMIT } } };
      switch (path) {
        case "/api/v1/admin/users": return unwrap(await api.GET(path, init));
        case "/api/v1/admin/airframes": return unwrap(await api.GET(path, init));
        case "/api/v1/admin/refusals": return unwrap(await api.GET(path, init));
        case "/api/v1/admin/client-errors": return unwrap(await api.GET(path, init));
        case "/api/v1/admin/errors": return unwrap(await api.GET(path, init));
      }
    },
  });
}

export const queries = {
  release: (channel: "latest" | "stable" | "beta") =>
    queryOptions({
      queryKey: ["release", channel] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/releases/{channel}", { params: { path: { channel } } })),
      staleTime: 300_000,
    }),
  health: () =>
    queryOptions({
      queryKey: ["health"] as const,
      queryFn: async () => unwrap(await api.GET("/healthz")),
      staleTime: 60_000,
    }),
  me: () =>
    queryOptions({
      queryKey: ["me"] as const,
      queryFn: () => orOn401(async () => unwrap(await api.GET("/api/v1/me")), null),
      staleTime: 60_000,
    }),
  airframes: (scope: AirframeScope, q: string, more: AirframeFilters = {}) =>
    queryOptions({
      queryKey: ["airframes", scope, q, more.joined ?? "", more.continent ?? "", more.sort ?? ""] as const,
      queryFn: async () =>
        unwrap(
          await api.GET("/api/v1/airframes", {
            params: {
              query: {
                scope,
                q: nonEmpty(q),
                continent: nonEmpty(more.continent),
                limit: LIMIT,
                joined: more.joined,
                sort: more.sort,
              },
            },
          }),
        ),
    }),
  airframe: (id: string) =>
    queryOptions({
      queryKey: ["airframe", id] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/airframes/{id}", { params: { path: { id } } })),
    }),
  members: (id: string, status: string) =>
    queryOptions({
      queryKey: ["members", id, status] as const,
      queryFn: async () =>
        unwrap(await api.GET("/api/v1/airframes/{id}/members", { params: { path: { id }, query: { status } } })),
    }),
  invites: (id: string) =>
    queryOptions({
      queryKey: ["invites", id] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/airframes/{id}/invites", { params: { path: { id } } })),
    }),
  techLog: (id: string, flightId?: string) =>
    queryOptions({
      queryKey: ["tech-log", id, flightId ?? ""] as const,
      queryFn: async () =>
        unwrap(
          await api.GET("/api/v1/airframes/{id}/tech-log", {
            params: { path: { id }, query: { limit: 200, flight_id: flightId } },
          }),
        ),
    }),
  conflicts: (id: string) =>
    queryOptions({
      queryKey: ["conflicts", id] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/airframes/{id}/conflicts", { params: { path: { id } } })),
    }),
  maintenance: (id: string) =>
    queryOptions({
      queryKey: ["maintenance", id] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/airframes/{id}/maintenance", { params: { path: { id } } })),
    }),
  flights: (id: string) =>
    queryOptions({
      queryKey: ["flights", id] as const,
      queryFn: async () =>
        unwrap(await api.GET("/api/v1/airframes/{id}/flights", { params: { path: { id }, query: { limit: LIMIT } } })),
    }),
  cockpit: (id: string) =>
    queryOptions({
      queryKey: ["cockpit", id] as const,
      queryFn: async () =>
        unwrap(await api.GET("/api/v1/airframes/{id}/cockpit", { params: { path: { id } } })) ?? null,
    }),
  live: (id: string) =>
    queryOptions({
      queryKey: ["live", id] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/airframes/{id}/live", { params: { path: { id } } })) ?? null,
    }),
  config: () =>
    queryOptions({
      queryKey: ["config"] as const,
      queryFn: () => orOn401(async () => unwrap(await api.GET("/api/v1/config")), { maps: null }),
      staleTime: Infinity,
    }),
  logbook: (scope: "mine" | "fleet", filters: LogbookFilters, offset: number, limit: number) =>
    queryOptions({
      queryKey: ["logbook", scope, filters.airframe ?? "", filters.pilot ?? "", filters.q ?? "", offset, limit] as const,
      queryFn: async () =>
        unwrap(
          await api.GET("/api/v1/flights", {
            params: {
              query: {
                scope,
                airframe_id: nonEmpty(filters.airframe),
                pilot: nonEmpty(filters.pilot),
                q: nonEmpty(filters.q),
                limit,
                offset,
              },
            },
          }),
        ),
    }),
  flight: (id: string, fid: string) =>
    queryOptions({
      queryKey: ["flight", id, fid] as const,
      queryFn: async () =>
        unwrap(await api.GET("/api/v1/airframes/{id}/flights/{fid}", { params: { path: { id, fid } } })),
      staleTime: 300_000,
      // The 10 s refresh of a 4 MB record: its track compared with plain loops, not walked generically.
      structuralSharing: shareFlight,
    }),
  events: (id: string) =>
    queryOptions({
      queryKey: ["events", id] as const,
      queryFn: async () =>
        unwrap(await api.GET("/api/v1/airframes/{id}/events", { params: { path: { id }, query: { limit: LIMIT } } })),
    }),
  ledger: (id: string) =>
    queryOptions({
      queryKey: ["ledger", id] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/airframes/{id}/ledger", { params: { path: { id } } })),
    }),
  notifications: () =>
    queryOptions({
      queryKey: ["notifications"] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/me/notifications", { params: { query: { limit: LIMIT } } })),
      refetchInterval: 10_000,
    }),
  preferences: () =>
    queryOptions({
      queryKey: ["preferences"] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/me/preferences")),
    }),
  transfers: () =>
    queryOptions({
      queryKey: ["transfers"] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/transfers")),
    }),
  versions: (id: string) =>
    queryOptions({
      queryKey: ["versions", id] as const,
      queryFn: async () =>
        unwrap(await api.GET("/api/v1/airframes/{id}/versions", { params: { path: { id }, query: { limit: LIMIT } } })),
    }),
  schedule: (from: string, to: string) =>
    queryOptions({
      queryKey: ["schedule", from, to] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/schedule", { params: { query: { from, to } } })),
      refetchInterval: 20_000,
    }),
  airframeSlots: (id: string, from: string, to: string) =>
    queryOptions({
      queryKey: ["slots", id, from, to] as const,
      queryFn: async () =>
        unwrap(await api.GET("/api/v1/airframes/{id}/slots", { params: { path: { id }, query: { from, to } } })),
      refetchInterval: 20_000,
    }),
  adminOverview: () =>
    queryOptions({
      queryKey: ["admin", "overview"] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/admin/overview")),
      refetchInterval: 30_000,
    }),
  adminUsers: (q: string) => adminSearch("users", "/api/v1/admin/users", q),
  adminAirframes: (q: string) => adminSearch("airframes", "/api/v1/admin/airframes", q),
  adminLeases: (scope: "active" | "all") =>
    queryOptions({
      queryKey: ["admin", "leases", scope] as const,
      queryFn: async () => unwrap(await api.GET("/api/v1/admin/leases", { params: { query: { scope, limit: LIMIT } } })),
    }),
  adminRefusals: (q: string) => adminSearch("refusals", "/api/v1/admin/refusals", q),
  adminClientErrors: (q: string) => adminSearch("client-errors", "/api/v1/admin/client-errors", q),
  adminErrors: (q: string) => adminSearch("errors", "/api/v1/admin/errors", q),
};
