import { useMutation, useQuery, type UseMutationResult } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { ErrorNote } from "../components/ErrorNote";
import { NotOnThisPc } from "../components/NotOnThisPc";
import { useHost, type Host } from "../host/adapter";
import { hostQueries, LOCAL_REFRESH_MS } from "../host/queries";
import { fileFolder, openedFolderLine } from "../lib/thisPc";

const LOG_LINES = 300;

/** "Show file": the program opens folders only, so the file's folder is opened and the line names it. */
function useShowFile(host: Host) {
  return useMutation({
    mutationFn: async (path: string) => {
      await host.openPath(fileFolder(path).folder);
      return path;
    },
  });
}

function Shown({ shown, className }: { shown: UseMutationResult<string, Error, string>; className: string }) {
  if (shown.isSuccess) return <p className={`text-sm muted ${className}`} role="status" data-testid="shown-folder">{openedFolderLine(shown.data)}</p>;
  return <ErrorNote error={shown.error} className={className} />;
}

function LogPage({ host }: { host: Host }) {
  const info = useQuery(hostQueries.info(host));
  const logs = useQuery({
    queryKey: ["host", "logs"] as const,
    queryFn: () => host.logsTail(LOG_LINES),
    refetchInterval: LOCAL_REFRESH_MS,
  });
  const exported = useMutation({ mutationFn: () => host.exportDiagnostics() });
  const showLog = useShowFile(host);
  const showExport = useShowFile(host);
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
          <button type="button" className="btn" disabled={path === "" || showLog.isPending} onClick={() => showLog.mutate(path)}>
            Show file
          </button>
          <button type="button" className="btn btn-primary" disabled={exported.isPending} onClick={() => exported.mutate()}>
            Export diagnostics
          </button>
        </div>
      </div>
      <Shown shown={showLog} className="mt-3" />
      {exported.isSuccess && (
        <div className="notice mt-3" role="status">
          {`Diagnostics written to ${exported.data} (logs, settings, local state, pending returns, uploads, and your airframe.db with registrations, SELCAL codes and placard texts replaced). `}
          <button type="button" className="btn btn-sm" disabled={showExport.isPending} onClick={() => showExport.mutate(exported.data)}>
            Show file
          </button>
          <Shown shown={showExport} className="mt-2" />
        </div>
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
