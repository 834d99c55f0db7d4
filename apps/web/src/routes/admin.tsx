// The administrators' panel: the platform's figures, its accounts, airframes, bookings, refusals and
// errors, and the notice to the pilots. Every text of the platform is shown as text.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute, Link, useNavigate } from "@tanstack/react-router";
import { useState, type FormEvent, type ReactNode } from "react";
import { api, queries, unwrap } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { NoticeForm } from "../components/NoticeForm";
import { Tile } from "../components/parts";
import { useNow } from "../lib/clock";
import { formatDateTime, formatRelative, pilotName, visibilityWord } from "../lib/format";
import {
  adminSearch, buildLine, jsonTitle, overviewTiles, type AdminAirframe, type AdminLease, type AdminList, type AdminTab, type AdminUser,
  type ClientError, type FailedDelivery, type Overview, type Refusal, type ServerError,
} from "../lib/admin";

const TABS: { tab: AdminTab; label: string }[] = [
  { tab: "users", label: "Users" },
  { tab: "airframes", label: "Airframes" },
  { tab: "leases", label: "Booked aircraft" },
  { tab: "refusals", label: "Refused returns" },
  { tab: "errors", label: "Errors" },
  { tab: "notice", label: "Tell the pilots" },
];

const list = <T,>(data: unknown) => data as AdminList<T> | undefined;

function Table({ head, children, label }: { head: string[]; children: ReactNode; label: string }) {
  return (
    <div className="card-flush overflow-x-auto mt-3">
      <table className="table" aria-label={label}>
        <thead>
          <tr>{head.map((h) => <th key={h} scope="col">{h}</th>)}</tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

function AirframeLink({ id, reg }: { id: string; reg: string }) {
  return (
    <Link to={`/airframes/${encodeURIComponent(id)}` as never} search={{ admin: true } as never} className="underline font-semibold">
      {reg}
    </Link>
  );
}

function Users({ q }: { q: string }) {
  const users = useQuery(queries.adminUsers(q));
  const data = list<AdminUser>(users.data);
  const now = useNow();
  return (
    <>
      <ErrorNote error={users.error} className="mt-3" />
      {data && (
        <>
          <Table label="Users" head={["Handle", "Name", "E-mail", "Owns", "Member of", "Sessions", "Last seen", "Joined"]}>
            {data.items.map((u) => (
              <tr key={u.id}>
                <td className="font-mono">
                  {u.handle}
                  {u.is_admin && <span className="tag tag-info ml-1">admin</span>}
                  {u.deleted_at && <span className="tag tag-warn ml-1">removed</span>}
                </td>
                <td>{pilotName(u)}</td>
                <td>{u.email ?? "none"}</td>
                <td className="tnum">{u.airframes_owned ?? 0}</td>
                <td className="tnum">{u.memberships ?? 0}</td>
                <td className="tnum">{u.sessions ?? 0}</td>
                <td>{u.last_seen_at ? formatRelative(u.last_seen_at, now) : "never"}</td>
                <td>{formatDateTime(u.created_at)}</td>
              </tr>
            ))}
          </Table>
          <p className="text-sm muted mt-2">{`${data.total ?? data.items.length} accounts`}</p>
        </>
      )}
    </>
  );
}

function Airframes({ q }: { q: string }) {
  const airframes = useQuery(queries.adminAirframes(q));
  const data = list<AdminAirframe>(airframes.data);
  const now = useNow();
  return (
    <>
      <ErrorNote error={airframes.error} className="mt-3" />
      {data && (
        <>
          <Table label="Airframes" head={["Reg", "Name", "Visibility", "Owner", "Members", "Entries", "Flights", "Who has it", "Updated"]}>
            {data.items.map((a) => (
              <tr key={a.id}>
                <td><AirframeLink id={a.id} reg={a.reg} /></td>
                <td>{a.name ? a.name : "none"}</td>
                <td>{visibilityWord(a.visibility)}</td>
                <td>{a.owner_handle}</td>
                <td className="tnum">{a.members ?? 0}</td>
                <td className="tnum">{a.versions ?? 0}</td>
                <td className="tnum">{a.flights ?? 0}</td>
                <td className={a.lease_stuck ? "tone-warn" : undefined}>{a.lease_id ? `${a.lease_holder ?? "a pilot"}${a.lease_stuck ? " (stuck)" : ""}` : "free"}</td>
                <td>{a.updated_at ? formatRelative(a.updated_at, now) : ""}</td>
              </tr>
            ))}
          </Table>
          <p className="text-sm muted mt-2">{`${data.total ?? data.items.length} airframes`}</p>
        </>
      )}
    </>
  );
}

function Leases() {
  const queryClient = useQueryClient();
  const [scope, setScope] = useState<"active" | "all">("active");
  const leases = useQuery(queries.adminLeases(scope));
  const revoke = useMutation({
    mutationFn: async (lid: string) => unwrap(await api.POST("/api/v1/admin/leases/{lid}:revoke", { params: { path: { lid } } })),
    onSettled: () => queryClient.invalidateQueries({ queryKey: ["admin"] }),
  });
  const data = list<AdminLease>(leases.data);
  const now = useNow();
  return (
    <>
      <div className="flex gap-2 mt-3" role="group" aria-label="Which bookings">
        {(["active", "all"] as const).map((s) => (
          <button key={s} type="button" aria-pressed={scope === s} className={scope === s ? "btn btn-primary btn-sm" : "btn btn-sm"} onClick={() => setScope(s)}>
            {s === "active" ? "Active" : "All"}
          </button>
        ))}
      </div>
      <ErrorNote error={leases.error ?? revoke.error} className="mt-3" />
      {data && (
        <>
          <Table label="Booked aircraft" head={["Reg", "Pilot", "State", "Acquired", "Last heartbeat", "Expires", ""]}>
            {data.items.map((l) => (
              <tr key={l.id} data-testid="lease-row">
                <td>{l.reg}</td>
                <td>{l.holder}</td>
                <td>{l.stuck ? <span className="tag tag-warn">stuck</span> : <span className="tag">{l.state}</span>}</td>
                <td>{formatDateTime(l.acquired_at)}</td>
                <td>{l.last_heartbeat ? formatRelative(l.last_heartbeat, now) : ""}</td>
                <td>{l.expires_at ? formatRelative(l.expires_at, now) : ""}</td>
                <td>
                  {l.state === "active" && (
                    <button type="button" className="btn btn-sm btn-danger" disabled={revoke.isPending} onClick={() => revoke.mutate(l.id)}>Revoke</button>
                  )}
                </td>
              </tr>
            ))}
          </Table>
          <p className="text-sm muted mt-2">{`${data.total ?? data.items.length} booked`}</p>
        </>
      )}
    </>
  );
}

function Refusals({ q }: { q: string }) {
  const refusals = useQuery(queries.adminRefusals(q));
  const data = list<Refusal>(refusals.data);
  return (
    <>
      <ErrorNote error={refusals.error} className="mt-3" />
      {data && (
        <>
          <Table label="Refused returns" head={["When", "Airframe", "Pilot", "Rule", "What"]}>
            {data.items.map((r) => (
              <tr key={r.id}>
                <td>{formatDateTime(r.created_at)}</td>
                <td><AirframeLink id={r.airframe_id} reg={r.reg} /></td>
                <td>{r.pilot ?? "a deleted account"}</td>
                <td><span className="tag font-mono">{r.code}</span></td>
                <td title={jsonTitle(r.details)}>{r.message}</td>
              </tr>
            ))}
          </Table>
          <p className="text-sm muted mt-2">{`${data.total ?? data.items.length} refused returns`}</p>
        </>
      )}
    </>
  );
}

function Errors({ q }: { q: string }) {
  const client = useQuery(queries.adminClientErrors(q));
  const server = useQuery(queries.adminErrors(q));
  const c = list<ClientError>(client.data);
  const s = server.data as (AdminList<ServerError> & { failed_deliveries?: FailedDelivery[] }) | undefined;
  return (
    <>
      <h2 className="font-semibold mt-4">In the pilots' apps and pages</h2>
      <p className="text-sm muted">Each row is what a page showed when something failed, as the app or the browser reported it. Hover a row to see where it happened.</p>
      <ErrorNote error={client.error} className="mt-2" />
      {c && (
        <>
          <Table label="Errors in the pilots' apps and pages" head={["When", "Pilot", "Build", "Code", "Message"]}>
            {c.items.map((e) => (
              <tr key={e.id} title={jsonTitle(e.context)} data-testid="client-error-row">
                <td>{formatDateTime(e.created_at)}</td>
                <td>{e.pilot ?? "a deleted account"}</td>
                <td>{buildLine(e)}</td>
                <td className="font-mono">{e.code}</td>
                <td>{e.message}</td>
              </tr>
            ))}
          </Table>
          <p className="text-sm muted mt-2">{`${c.total ?? c.items.length} reported by the pilots' apps and pages`}</p>
        </>
      )}
      <h2 className="font-semibold mt-6">On the platform</h2>
      <ErrorNote error={server.error} className="mt-2" />
      {s && (
        <>
          <Table label="Errors on the platform" head={["When", "Status", "Request", "Code", "Message"]}>
            {s.items.map((e) => (
              <tr key={e.id}>
                <td>{formatDateTime(e.created_at)}</td>
                <td className="tnum">{e.status}</td>
                <td className="font-mono">{`${e.method} ${e.path}`}</td>
                <td className="font-mono">{e.code}</td>
                <td>{e.message}</td>
              </tr>
            ))}
          </Table>
          <p className="text-sm muted mt-2">{`${s.total ?? s.items.length} server errors`}</p>
          <h2 className="font-semibold mt-6">Failed deliveries</h2>
          {(s.failed_deliveries ?? []).length === 0 ? (
            <p className="text-sm">None.</p>
          ) : (
            <ul className="text-sm mt-2 grid gap-1">
              {(s.failed_deliveries ?? []).map((d) => (
                <li key={d.id}>
                  {`${formatDateTime(d.created_at)} `}<span className="tag">{d.channel}</span>{` ${d.event_type} ${d.target} ${d.error}`}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </>
  );
}

function Panel({ tab, q }: { tab: AdminTab; q: string }) {
  const navigate = useNavigate();
  const overview = useQuery(queries.adminOverview());
  const [field, setField] = useState(q);
  const onSearch = (event: FormEvent) => {
    event.preventDefault();
    void navigate({ to: "/admin", search: { tab, q: field.trim() } });
  };
  return (
    <div className="page" data-testid="admin">
      <h1 className="page-title">Administration</h1>
      <ErrorNote error={overview.error} className="mt-3" />
      {overview.data && (
        <div className="grid gap-3 mt-4 grid-cols-2 lg:grid-cols-4 xl:grid-cols-7">
          {overviewTiles(overview.data as unknown as Overview).map((t) => (
            <Tile key={t.label} label={t.label} value={t.value} note={t.note} {...(t.tone ? { tone: t.tone } : {})} />
          ))}
        </div>
      )}
      <div className="flex flex-wrap items-center justify-between gap-3 mt-5">
        <nav aria-label="Section" className="flex gap-2 flex-wrap">
          {TABS.map((t) => (
            <Link key={t.tab} to="/admin" search={{ tab: t.tab, q }} className={t.tab === tab ? "btn btn-primary btn-sm" : "btn btn-sm"} aria-current={t.tab === tab ? "page" : undefined}>
              {t.label}
            </Link>
          ))}
        </nav>
        {tab !== "leases" && tab !== "notice" && (
          <form role="search" className="flex gap-2" onSubmit={onSearch}>
            <input type="search" className="input" placeholder="Search" aria-label="Search" value={field} onChange={(e) => setField(e.target.value)} />
            <button type="submit" className="btn btn-sm">Search</button>
          </form>
        )}
      </div>
      {tab === "users" && <Users q={q} />}
      {tab === "airframes" && <Airframes q={q} />}
      {tab === "leases" && <Leases />}
      {tab === "refusals" && <Refusals q={q} />}
      {tab === "errors" && <Errors q={q} />}
      {tab === "notice" && <div className="mt-4"><NoticeForm /></div>}
    </div>
  );
}

function Admin() {
  const { tab, q } = Route.useSearch();
  const me = useQuery(queries.me());
  if (me.isPending) return null;
  if (!me.data) return <div className="page"><p>Sign in to continue.</p></div>;
  if (!(me.data.user as { is_admin?: boolean }).is_admin) return <div className="page"><p data-testid="not-admin">This page is for administrators.</p></div>;
  return <Panel tab={tab} q={q} />;
}

export const Route = createFileRoute("/admin")({
  validateSearch: (search: Record<string, unknown>) => adminSearch(search),
  component: Admin,
});
