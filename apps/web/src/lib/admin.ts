// The administration panel's rules: its address, its sizes and the rows it reads.
export const ADMIN_TABS = ["users", "airframes", "leases", "refusals", "errors", "notice"] as const;
export type AdminTab = (typeof ADMIN_TABS)[number];

export function adminSearch(search: Record<string, unknown>): { tab: AdminTab; q: string } {
  const tab = ADMIN_TABS.find((t) => t === search.tab) ?? "users";
  return { tab, q: typeof search.q === "string" ? search.q : "" };
}

/** Sizes in steps of 1024, as the panel writes them. */
export function adminSize(bytes: number): string {
  const k = 1024;
  if (bytes < k) return `${bytes} B`;
  if (bytes < k ** 2) return `${Math.round(bytes / k)} KB`;
  if (bytes < k ** 3) return `${(bytes / k ** 2).toFixed(1)} MB`;
  return `${(bytes / k ** 3).toFixed(2)} GB`;
}

export interface Overview {
  users: number;
  admins: number;
  sessions: number;
  airframes: { total: number; public: number; unlisted: number; hidden: number };
  leases: { active: number; stuck: number };
  versions: number;
  flights: number;
  database_bytes: number;
  storage_bytes: number;
  errors_24h: number;
  failed_deliveries_24h: number;
  client_errors_24h: number;
  refusals_24h: number;
}

export interface OverviewTile {
  label: string;
  value: number | string;
  note: string;
  tone?: "warn" | "bad";
}

export function overviewTiles(o: Overview): OverviewTile[] {
  const errorsTone = o.errors_24h > 0 ? "bad" : o.client_errors_24h > 0 ? "warn" : undefined;
  const tiles: OverviewTile[] = [
    { label: "Users", value: o.users, note: `${o.admins} admin, ${o.sessions} sessions` },
    { label: "Airframes", value: o.airframes.total, note: `${o.airframes.public} public, ${o.airframes.unlisted} unlisted, ${o.airframes.hidden} hidden` },
    { label: "Booked now", value: o.leases.active, note: `${o.leases.stuck} stuck`, ...(o.leases.stuck > 0 ? { tone: "warn" as const } : {}) },
    { label: "Tech log entries", value: o.versions, note: `${o.flights} flights` },
    { label: "Database", value: adminSize(o.database_bytes), note: `${adminSize(o.storage_bytes)} of packages` },
    { label: "Errors, 24 h", value: o.errors_24h, note: `${o.failed_deliveries_24h} failed deliveries, ${o.client_errors_24h} in the pilots' apps`, ...(errorsTone ? { tone: errorsTone } : {}) },
    { label: "Refused returns, 24 h", value: o.refusals_24h, note: "what the platform would not record", ...(o.refusals_24h > 0 ? { tone: "warn" as const } : {}) },
  ];
  return tiles;
}

export interface AdminUser {
  id: string;
  handle: string;
  first_name?: string | null;
  last_name?: string | null;
  display_name?: string | null;
  email?: string | null;
  is_admin?: boolean;
  deleted_at?: string | null;
  airframes_owned?: number;
  memberships?: number;
  sessions?: number;
  last_seen_at?: string | null;
  created_at?: string;
}
export interface AdminAirframe {
  id: string;
  reg: string;
  name?: string | null;
  visibility: string;
  owner_handle?: string | null;
  members?: number;
  versions?: number;
  flights?: number;
  lease_id?: string | null;
  lease_holder?: string | null;
  lease_stuck?: boolean;
  updated_at?: string;
}
export interface AdminLease {
  id: string;
  reg: string;
  holder?: string | null;
  state: string;
  stuck?: boolean;
  acquired_at?: string;
  last_heartbeat?: string | null;
  expires_at?: string;
}
export interface Refusal {
  id: string;
  created_at: string;
  airframe_id: string;
  reg: string;
  pilot?: string | null;
  code: string;
  message: string;
  details?: unknown;
}
export interface ClientError {
  id: string;
  created_at: string;
  pilot?: string | null;
  client: string;
  version: string;
  os?: string | null;
  code: string;
  message: string;
  context?: unknown;
}
export interface ServerError {
  id: string;
  created_at: string;
  status: number;
  method: string;
  path: string;
  code: string;
  message: string;
}
export interface FailedDelivery {
  id: string;
  created_at: string;
  channel: string;
  event_type: string;
  target: string;
  error: string;
}

export interface AdminList<T> {
  items: T[];
  total?: number;
}

export function buildLine(e: Pick<ClientError, "client" | "version" | "os">): string {
  return `${e.client} ${e.version}${e.os ? ` · ${e.os}` : ""}`;
}

/** JSON text for a hover title; nothing for an absent value. */
export function jsonTitle(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  try {
    return JSON.stringify(value);
  } catch {
    return undefined;
  }
}
