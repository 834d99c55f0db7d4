// The queries the pages keep over the host.
import { queryOptions } from "@tanstack/react-query";
import type { Host } from "./adapter";

export const LOCAL_REFRESH_MS = 5_000;

const timing = { refetchInterval: LOCAL_REFRESH_MS, staleTime: 1_000 } as const;

export const hostQueries = {
  info: (host: Host) => queryOptions({ queryKey: ["host", "info"] as const, queryFn: () => host.appInfo(), ...timing }),
  status: (host: Host) => queryOptions({ queryKey: ["host", "status"] as const, queryFn: () => host.status(), ...timing }),
  outbox: (host: Host) => queryOptions({ queryKey: ["host", "outbox"] as const, queryFn: () => host.outbox(), ...timing }),
  // What this PC returned: the query client's own refresh, not the 5 s of the program's state.
  uploads: (host: Host, hsUuid: string) =>
    queryOptions({ queryKey: ["host", "uploads", hsUuid] as const, queryFn: () => host.uploads(hsUuid) }),
};
