// The maintenance jobs under the host: through the program when this PC holds the aircraft's
// booking (it reads the parked aircraft); otherwise straight to the platform.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import type { Host } from "../../host/adapter";
import { hostQueries } from "../../host/queries";
import { rowFor } from "../../lib/localActions";
import { useLocalActions } from "../OnThisPc";
import { usePlatformJob, type JobRoute } from "./Jobs";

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

export default function HostJobs({ host, id, invalidate, children }: { host: Host; id: string; invalidate: readonly (readonly unknown[])[]; children: (jobs: JobRoute) => React.ReactNode }) {
  return <>{children(useHostJobs(host, id, invalidate))}</>;
}
