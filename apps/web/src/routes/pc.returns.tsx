import { useMutation, useQuery } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { ErrorNote } from "../components/ErrorNote";
import { NotOnThisPc } from "../components/NotOnThisPc";
import { useHost, type Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import type { OutboxRow } from "../host/types";
import { conflictLine, outboxLine } from "../lib/thisPc";

function Entry({ host, row }: { host: Host; row: OutboxRow }) {
  const show = useMutation({ mutationFn: () => host.openPath(row.path) });
  const conflict = row.conflict as { reason: string; conflict_id?: string | null } | null | undefined;
  return (
    <li className="py-2 flex flex-wrap items-baseline gap-x-3 gap-y-1" data-testid="outbox-entry">
      <strong>{row.reg}</strong>
      <span className="mono text-xs">{row.id}</span>
      <span className="text-sm">{outboxLine(row)}</span>
      {row.last_error && conflict?.reason !== "unsure" && <span className="text-sm tone-warn">{`last error: ${row.last_error}`}</span>}
      {conflict && <span className="text-sm tone-bad">{conflictLine(conflict, row.last_error)}</span>}
      <button type="button" className="btn btn-sm" disabled={show.isPending} onClick={() => show.mutate()}>
        Show folder
      </button>
      <ErrorNote error={show.error} className="basis-full" />
    </li>
  );
}

function Section({ host, title, rows, empty }: { host: Host; title: string; rows: OutboxRow[]; empty: string }) {
  return (
    <section className="card mt-4" aria-label={title}>
      <h2 className="font-semibold">{`${title} (${rows.length})`}</h2>
      {rows.length === 0 ? (
        <p className="muted text-sm mt-2">{empty}</p>
      ) : (
        <ul className="mt-2 divide-y divide-line">
          {rows.map((row) => (
            <Entry key={row.id} host={host} row={row} />
          ))}
        </ul>
      )}
    </section>
  );
}

function Returns({ host }: { host: Host }) {
  const outbox = useQuery(hostQueries.outbox(host));
  if (outbox.isError) return <ErrorNote error={outbox.error} />;
  if (!outbox.data) return <p className="muted">Reading the pending returns...</p>;
  return (
    <div data-testid="pc-returns">
      <h1 className="page-title">Returns waiting to be sent</h1>
      <p className="muted mt-1">
        A return is packed here before anything is sent. If the platform does not answer, the state waits and the next return resumes it. A state
        the platform could not take as it came waits for the owner to accept.
      </p>
      <Section host={host} title="Waiting to be sent" rows={outbox.data.pending} empty="Nothing waiting." />
      <Section host={host} title="Waiting for the owner" rows={outbox.data.conflicts} empty="None." />
    </div>
  );
}

function PendingReturns() {
  const host = useHost();
  return host ? <Returns host={host} /> : <NotOnThisPc />;
}

export const Route = createFileRoute("/pc/returns")({ component: PendingReturns });
