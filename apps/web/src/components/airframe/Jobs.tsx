// The way a maintenance job goes: under the host, through the program when this PC holds the
// aircraft's booking (it reads the parked aircraft); otherwise straight to the platform.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api, unwrap } from "../../api";
import { useHost, type Host } from "../../host/adapter";
import { hostQueries } from "../../host/queries";
import { rowFor } from "../../lib/localActions";
import { useLocalActions, type Note } from "../OnThisPc";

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

function useHostJobs(host: Host, id: string, invalidate: readonly (readonly unknown[])[]): JobRoute {
  const queryClient = useQueryClient();
  const status = useQuery(hostQueries.status(host));
  const actions = useLocalActions();
  const platform = usePlatformJob(id, invalidate);
  const row = rowFor(status.data, id);
  if (row?.local?.lease) {
    const note = actions.notes[row.uuid] ?? null;
    return {
      local: true,
      pending: actions.maintain.isPending,
      error: note && !note.ok ? note.text : null,
      note: note && note.ok ? note : null,
      start: (action) =>
        actions.maintain.mutate(
          { hsUuid: row.uuid, action },
          { onSuccess: () => { for (const key of invalidate) void queryClient.invalidateQueries({ queryKey: key }); } },
        ),
    };
  }
  return { local: false, pending: platform.isPending, error: platform.error, note: null, start: (a) => platform.mutate(a) };
}

function useBrowserJobs(id: string, invalidate: readonly (readonly unknown[])[]): JobRoute {
  const platform = usePlatformJob(id, invalidate);
  return { local: false, pending: platform.isPending, error: platform.error, note: null, start: (a) => platform.mutate(a) };
}

/** Renders `children` with the job route of this setting; the host's hooks run only under it. */
export function WithJobs({ id, invalidate, children }: { id: string; invalidate: readonly (readonly unknown[])[]; children: (jobs: JobRoute) => React.ReactNode }) {
  const host = useHost();
  return host ? <HostJobs host={host} id={id} invalidate={invalidate}>{children}</HostJobs> : <BrowserJobs id={id} invalidate={invalidate}>{children}</BrowserJobs>;
}

function HostJobs({ host, id, invalidate, children }: { host: Host; id: string; invalidate: readonly (readonly unknown[])[]; children: (jobs: JobRoute) => React.ReactNode }) {
  return <>{children(useHostJobs(host, id, invalidate))}</>;
}

function BrowserJobs({ id, invalidate, children }: { id: string; invalidate: readonly (readonly unknown[])[]; children: (jobs: JobRoute) => React.ReactNode }) {
  return <>{children(useBrowserJobs(id, invalidate))}</>;
}
