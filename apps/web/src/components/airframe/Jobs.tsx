// The way a maintenance job goes: under the host, through the program when this PC holds the
// aircraft's booking (it reads the parked aircraft); otherwise straight to the platform.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { lazy, Suspense } from "react";
import { api, unwrap } from "../../api";
import { useHost } from "../../host/adapter";
import type { Note } from "../OnThisPc";

// The program's way comes with the card of this PC, which a browser never loads.
const HostJobs = lazy(() => import("./HostJobs"));

export interface JobRoute {
  start(action: string): void;
  pending: boolean;
  error: unknown;
  /** The program's note of the last local job, under the host. */
  note: Note | null;
  local: boolean;
}

export function usePlatformJob(id: string, invalidate: readonly (readonly unknown[])[]) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (action: string) =>
      unwrap(await api.POST("/api/v1/airframes/{id}/maintenance", { params: { path: { id } }, body: { action } })),
    onSuccess: () => {
      for (const key of invalidate) void queryClient.invalidateQueries({ queryKey: key });
    },
  });
}

function useBrowserJobs(id: string, invalidate: readonly (readonly unknown[])[]): JobRoute {
  const platform = usePlatformJob(id, invalidate);
  return { local: false, pending: platform.isPending, error: platform.error, note: null, start: (a) => platform.mutate(a) };
}

/** Renders `children` with the job route of this setting; the host's hooks run only under it. */
export function WithJobs({ id, invalidate, children }: { id: string; invalidate: readonly (readonly unknown[])[]; children: (jobs: JobRoute) => React.ReactNode }) {
  const host = useHost();
  if (!host) return <BrowserJobs id={id} invalidate={invalidate}>{children}</BrowserJobs>;
  // While the program's way loads, the same buttons stand, not to be pressed yet.
  const waiting = <BrowserJobs id={id} invalidate={invalidate}>{(jobs) => children({ ...jobs, pending: true })}</BrowserJobs>;
  return (
    <Suspense fallback={waiting}>
      <HostJobs host={host} id={id} invalidate={invalidate}>{children}</HostJobs>
    </Suspense>
  );
}

function BrowserJobs({ id, invalidate, children }: { id: string; invalidate: readonly (readonly unknown[])[]; children: (jobs: JobRoute) => React.ReactNode }) {
  return <>{children(useBrowserJobs(id, invalidate))}</>;
}
