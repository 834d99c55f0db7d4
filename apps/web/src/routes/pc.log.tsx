import { useMutation, useQuery } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { ErrorNote } from "../components/ErrorNote";
import { NotOnThisPc } from "../components/NotOnThisPc";
import { useHost, type Host } from "../host/adapter";
import { hostQueries, LOCAL_REFRESH_MS } from "../host/queries";

const LOG_LINES = 300;

function showFile(host: Host, path: string) {
  // A refusal is not shown here: it reaches the error reporting.
  host.openPath(path).catch((reason: unknown) => console.error("the file could not be shown", reason));
}

function LogPage({ host }: { host: Host }) {
  const info = useQuery(hostQueries.info(host));
  const logs = useQuery({
    queryKey: ["host", "logs"] as const,
    queryFn: () => host.logsTail(LOG_LINES),
    refetchInterval: LOCAL_REFRESH_MS,
  });
  const exported = useMutation({ mutationFn: () => host.exportDiagnostics() });
  const path = info.data?.log_path ?? "";
  const lines = logs.data ?? [];
  return (
    <div data-testid="pc-log">
      <div className="page-head flex items-start justify-between gap-3">
        <div>
          <h1 className="page-title">Log</h1>
          <p className="mono text-xs muted">{path}</p>
        </div>
        <div className="flex gap-2">
          <button type="button" className="btn" disabled={path === ""} onClick={() => showFile(host, path)}>
            Show file
          </button>
          <button type="button" className="btn btn-primary" disabled={exported.isPending} onClick={() => exported.mutate()}>
            Export diagnostics
          </button>
        </div>
      </div>
      {exported.isSuccess && (
        <p className="notice mt-3" role="status">
          {`Diagnostics written to ${exported.data} (logs, settings, local state, pending returns, uploads, and your airframe.db with registrations, SELCAL codes and placard texts replaced). `}
          <button type="button" className="btn btn-sm" onClick={() => showFile(host, exported.data)}>
            Show file
          </button>
        </p>
      )}
      {exported.isError && <ErrorNote error={exported.error} className="mt-3" />}
      <pre className="card pc-log mono text-xs mt-4" data-testid="log-lines" tabIndex={0} aria-label="The log's last lines">
        {lines.length === 0 ? "The log is empty." : lines.join("\n")}
      </pre>
    </div>
  );
}

function Log() {
  const host = useHost();
  return host ? <LogPage host={host} /> : <NotOnThisPc />;
}

export const Route = createFileRoute("/pc/log")({ component: Log });
