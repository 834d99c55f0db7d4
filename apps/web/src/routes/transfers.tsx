import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute, Link } from "@tanstack/react-router";
import type { Transfer } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { formatDateTime } from "../lib/format";

/** The registration of a transfer's airframe, or its id when the platform names no registration. */
function airframeWord(t: Pick<Transfer, "reg" | "airframe_id">): string {
  return t.reg || t.airframe_id || "the airframe";
}

function Transfers() {
  const queryClient = useQueryClient();
  const me = useQuery(queries.me());
  const list = useQuery({ ...queries.transfers(), enabled: Boolean(me.data) });
  const act = useMutation({
    mutationFn: async ({ tid, verb }: { tid: string; verb: "accept" | "cancel" }) =>
      verb === "accept"
        ? unwrap(await api.POST("/api/v1/transfers/{tid}:accept", { params: { path: { tid } } }))
        : unwrap(await api.POST("/api/v1/transfers/{tid}:cancel", { params: { path: { tid } } })),
    onSuccess: () => {
      for (const key of [["transfers"], ["airframes"], ["airframe"]]) void queryClient.invalidateQueries({ queryKey: key });
    },
  });
  if (me.isPending) return null;
  if (!me.data) return <div className="page"><p>Sign in to see your ownership transfers.</p></div>;
  const meId = me.data.user.id;
  const done = act.data as Transfer | undefined;
  const items = list.data?.items ?? [];
  return (
    <div className="page" data-testid="transfers">
      <h1 className="page-title">Ownership transfers</h1>
      <p className="muted">The new owner has 7 days to take over. Until then the proposer can cancel.</p>
      <ErrorNote error={list.error ?? act.error} className="mt-2" />
      {done && (
        <p className="notice mt-2" role="status">
          {done.status === "accepted" ? `${airframeWord(done)} is now owned by ${done.to.name}.` : `The transfer of ${airframeWord(done)} was ${done.status}.`}
        </p>
      )}
      {list.data && (items.length === 0 ? <p className="mt-3">No open transfer involves you.</p> : (
        <ul className="grid gap-3 mt-3">
          {items.map((t) => (
            <li key={t.id} className="card" data-testid={`transfer-${t.id}`}>
              <Link to="/airframes/$id" params={{ id: t.airframe_id ?? "" }} className="font-semibold underline">{airframeWord(t)}</Link>
              <p className="text-sm">from <strong>{t.from?.name}</strong> to <strong>{t.to.name}</strong></p>
              <p className="text-sm muted">{`expires ${formatDateTime(t.expires_at)}`}</p>
              <div className="flex gap-2 mt-2">
                {t.to.id === meId ? (
                  <>
                    <button type="button" className="btn btn-primary btn-sm" disabled={act.isPending} onClick={() => act.mutate({ tid: t.id, verb: "accept" })}>Take over as owner</button>
                    <button type="button" className="btn btn-sm" disabled={act.isPending} onClick={() => act.mutate({ tid: t.id, verb: "cancel" })}>Decline</button>
                  </>
                ) : (
                  <button type="button" className="btn btn-sm" disabled={act.isPending} onClick={() => act.mutate({ tid: t.id, verb: "cancel" })}>Cancel</button>
                )}
              </div>
            </li>
          ))}
        </ul>
      ))}
    </div>
  );
}

export const Route = createFileRoute("/transfers")({ component: Transfers });
