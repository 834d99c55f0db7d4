import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute, Link } from "@tanstack/react-router";
import { useRef, useState } from "react";
import { api, queries, unwrap } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { Chip } from "../components/parts";
import { useDialog } from "../components/useDialog";
import { useHost, type Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import { handoverNotes, preflightLines, type Installed } from "../lib/airframe";
import { useNow } from "../lib/clock";
import { formatDate, formatDateTime, formatRelative, pilotName } from "../lib/format";
import { rowFor } from "../lib/localActions";

const LINE_TONE = { ok: "tone-ok", bad: "tone-bad", plain: "" } as const;

function useInstalled(host: Host | null, id: string, latestSeq: number | undefined, numbersOnly: boolean): Installed | null {
  const status = useQuery({ ...hostQueries.status(host!), enabled: host !== null });
  if (!host) return null;
  const row = rowFor(status.data, id);
  const local = row?.local as { installed?: { seq?: number | null } | null } | null | undefined;
  const platform = row?.platform as { latest_seq?: number | null } | null | undefined;
  return {
    seq: local?.installed?.seq ?? null,
    latest: platform?.latest_seq ?? latestSeq ?? null,
    onMachine: row?.on_machine ?? false,
    numbersOnly,
  };
}

function SignDialog({ reg, signer, remark, setRemark, pending, error, onSign, onClose }: {
  reg: string; signer: string; remark: string; setRemark: (text: string) => void; pending: boolean; error: unknown; onSign: () => void; onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useDialog(ref, { onClose });
  return (
    <div className="fixed inset-0 z-40 grid place-items-center bg-black/40">
      <div ref={ref} tabIndex={-1} role="dialog" aria-modal="true" aria-label="Sign the pre-flight" className="card max-w-[32rem] w-full">
        <h3 className="font-semibold">Sign the pre-flight</h3>
        <p className="text-sm mt-1">{`By signing you say you read what the record says of ${reg} on this page, and that you take the aircraft as it is for the flight.`}</p>
        <dl className="grid grid-cols-[8rem_1fr] gap-1 mt-2 text-sm">
          <dt className="muted">Signed by</dt><dd>{signer}</dd>
          <dt className="muted">Date and time</dt><dd>{formatDateTime(new Date().toISOString())}</dd>
        </dl>
        <label className="text-sm mt-2 block">A remark, if any
          <textarea className="textarea w-full mt-1" rows={2} maxLength={500} placeholder="Walk-around done, chocks out." value={remark} onChange={(e) => setRemark(e.target.value)} />
        </label>
        <div className="flex gap-2 mt-2">
          <button type="button" className="btn" onClick={onClose}>Cancel</button>
          <button type="button" className="btn btn-primary" disabled={pending} onClick={onSign}>Sign</button>
        </div>
        <ErrorNote error={error} className="mt-2" />
      </div>
    </div>
  );
}

function Preflight() {
  const { id } = Route.useParams();
  const host = useHost();
  const queryClient = useQueryClient();
  const af = useQuery(queries.airframe(id));
  const role = af.data?.your_role;
  const page = useQuery({ ...queries.maintenance(id), enabled: Boolean(role) });
  const log = useQuery({ ...queries.techLog(id), enabled: Boolean(role) });
  const me = useQuery(queries.me());
  const latest = af.data?.latest_version;
  const now = useNow();
  const installed = useInstalled(host, id, af.data?.ledger.latest_seq, Boolean(latest) && !latest?.sha256);
  const [signing, setSigning] = useState(false);
  const [remark, setRemark] = useState("");
  const sign = useMutation({
    mutationFn: async (lid: string) => {
      const note = remark.trim();
      return unwrap(await api.POST("/api/v1/leases/{lid}/preflight", { params: { path: { lid } }, body: { note: note === "" ? null : note } }));
    },
    onSuccess: () => {
      setSigning(false);
      void queryClient.invalidateQueries({ queryKey: ["airframe", id] });
      void queryClient.invalidateQueries({ queryKey: ["airframes"] });
    },
  });
  if (af.error) return <ErrorNote error={af.error} />;
  if (!af.data) return <p className="muted">Reading the record…</p>;
  if (!role) return <p>The pre-flight is for the members.</p>;
  const a = af.data;
  const lease = a.lease;
  const user = me.data?.user;
  const isHolder = Boolean(lease && user && lease.holder.id === user.id);
  const holderName = lease ? lease.holder.name || lease.holder.handle : "";
  const entries = log.data?.items ?? [];
  const lines = preflightLines(a, page.data, entries, installed, now);
  const notes = handoverNotes(entries, now);
  const open = (page.data?.tech_log ?? []).filter((e) => e.state !== "closed");
  const fluids = (page.data?.systems ?? []).flatMap((s) => s.components ?? []).filter((c) => /oil|oxygen|bottle|batter/.test(c.name ?? ""));
  const ledger = a.ledger;
  return (
    <div data-testid="preflight">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold">Pre-flight</h2>
          <p className="text-sm muted">{`What the record says of ${a.identity.reg} before the flight. The pilot who has the aircraft signs for it; the sign stays on the booking.`}</p>
        </div>
        {lease?.preflight_at ? (
          <span className="pill pill-ok" data-testid="signed-pill">{`signed ${formatRelative(lease.preflight_at, now)} by ${isHolder ? "you" : holderName || "the pilot"}`}</span>
        ) : isHolder ? (
          <button type="button" className="btn btn-primary" onClick={() => setSigning(true)}>Sign the pre-flight</button>
        ) : lease ? (
          <span className="text-sm">{`${holderName} has the aircraft and has not signed yet.`}</span>
        ) : (
          <span className="text-sm">Nobody has the aircraft: book it from the app, then sign here.</span>
        )}
      </div>
      <div className="grid gap-4 mt-4 lg:grid-cols-2">
        <section className="card" aria-label="Summary">
          <h3 className="font-semibold">Summary</h3>
          <ul className="grid gap-3 mt-2">
            {lines.map((l) => (
              <li key={l.key} data-testid={`line-${l.key}`} data-tone={l.tone}>
                <div className="font-semibold text-sm">{l.title}</div>
                <div className={`text-sm ${LINE_TONE[l.tone]}`}>{l.text}</div>
              </li>
            ))}
          </ul>
        </section>
        <section className="card" aria-label="Report">
          <h3 className="font-semibold">Report</h3>
          <dl className="grid grid-cols-[9rem_1fr] gap-1 mt-2 text-sm">
            <dt className="muted">Aircraft</dt><dd>{`${a.identity.reg}${a.name ? `, ${a.name}` : ""} · MSN ${a.identity.msn}`}</dd>
            <dt className="muted">Last return</dt>
            <dd>{ledger.latest_seq ? `entry ${ledger.latest_seq}, ${formatDateTime(ledger.last_commit_at)}${ledger.last_pilot?.name ? ` by ${ledger.last_pilot.name}` : ""}` : "none yet"}</dd>
            <dt className="muted">Booked</dt><dd>{lease ? `${holderName}, ${formatDateTime(lease.acquired_at)}` : "nobody"}</dd>
            <dt className="muted">Hours and flights</dt><dd>{`${(ledger.total_hours ?? 0).toFixed(1)} h · ${ledger.cycles ?? 0} flights`}</dd>
            <dt className="muted">Navigation data</dt><dd>{ledger.airac ? `AIRAC ${ledger.airac}` : "unknown"}</dd>
          </dl>
          <h4 className="kicker mt-3">Handover from the previous pilot</h4>
          {notes.length === 0 ? <p className="text-sm">None this week.</p> : notes.map((n) => (
            <div key={n.id} className="text-sm mt-1">
              <p className="whitespace-pre-line">{n.text}</p>
              <p className="muted text-xs">{`${n.pilot?.name ?? ""}, ${formatDateTime(n.at)}`}</p>
            </div>
          ))}
          <h4 className="kicker mt-3">Defects open and deferred</h4>
          {open.length === 0 ? <p className="text-sm">Nil.</p> : (
            <ul className="grid gap-1 text-sm">
              {open.map((e) => (
                <li key={e.id}>
                  {e.state === "deferred" ? (
                    <Chip tone={e.overdue ? "bad" : "warn"}>{`deferred${e.deferred_until ? ` until ${formatDate(e.deferred_until)}` : ""}`}</Chip>
                  ) : e.severity === "inspection" ? <Chip tone="bad">inspection due</Chip> : e.severity === "warning" ? <Chip tone="warn">warning</Chip> : <Chip>{e.severity ?? "note"}</Chip>}
                  <span className="ml-2">{e.text}</span>
                </li>
              ))}
            </ul>
          )}
          <Link to="/airframes/$id/maintenance" params={{ id }} className="text-sm underline">The maintenance page</Link>
          {fluids.length > 0 && (
            <>
              <h4 className="kicker mt-3">Fluids and bottles</h4>
              <ul className="text-sm">
                {fluids.map((c) => (
                  <li key={c.name}>{`${c.label}: ${(c.counter ?? 0).toFixed(c.decimals || 0)} ${c.unit ?? ""}${c.life !== undefined && c.life !== null ? ` of ${c.life.toFixed(0)}` : ""}`}</li>
                ))}
              </ul>
            </>
          )}
          {lease?.preflight_at && (
            <p className="text-sm mt-3" data-testid="sign-line">{`Signed ${formatDateTime(lease.preflight_at)} by ${holderName}${lease.preflight_note ? `: "${lease.preflight_note}"` : "."}`}</p>
          )}
        </section>
      </div>
      {signing && lease && user && (
        <SignDialog reg={a.identity.reg} signer={pilotName(user)} remark={remark} setRemark={setRemark} pending={sign.isPending} error={sign.error}
          onSign={() => sign.mutate(lease.id)} onClose={() => setSigning(false)} />
      )}
    </div>
  );
}

export const Route = createFileRoute("/airframes/$id/preflight")({ component: Preflight });
