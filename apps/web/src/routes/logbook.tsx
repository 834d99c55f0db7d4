import { useQuery } from "@tanstack/react-query";
import { createFileRoute, Link, useNavigate } from "@tanstack/react-router";
import type { AirframeSummary, LogbookFlight } from "@tdw/api-client";
import { memo, useEffect, useState, type KeyboardEvent } from "react";
import { queries } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { LandingCell } from "../components/flight/LandingCell";
import { Chip } from "../components/parts";
import { crewLine, crewRoleLabel, formatDateTime, formatMinutes, yourSeat } from "../lib/format";
import { whereFlying } from "../lib/live";
import { useRowsInSlices } from "../lib/rowSlices";
import { logbookAddress, logbookCsv, PAGE, pageCount, pageNumbers, pagerLine, readLogbookSearch, type LogbookSearch } from "../lib/logbook";

export const Route = createFileRoute("/logbook")({
  validateSearch: (search: Record<string, unknown>): Partial<LogbookSearch> => logbookAddress(readLogbookSearch(search)),
  component: Logbook,
});

function download(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}

function holderName(holder: { name?: string; handle?: string } | undefined): string {
  return holder?.name || holder?.handle || "";
}

function InTheAir({ flying, meId }: { flying: AirframeSummary[]; meId: string }) {
  return (
    <section className="card" aria-label="In the air now" data-testid="in-the-air">
      <div className="card-head">
        <h2 className="font-semibold">In the air now</h2>
        <span className="text-sm muted">{`${flying.length} aircraft flying; open one to watch the flight on its map`}</span>
      </div>
      <div className="mt-2 grid gap-3 md:grid-cols-2 xl:grid-cols-3">
        {flying.map((a) => {
          const position = a.lease?.position;
          const airborne = position ? !position.on_ground : false;
          const you = a.lease?.holder?.id === meId ? " (you)" : "";
          const where = position ? whereFlying(position, "en-US") : "booked, no position yet";
          return (
            <div key={a.id} className="tile">
              <div className="flex items-center gap-2">
                <Link to={"/airframes/$id" as never} params={{ id: a.id } as never} className="font-semibold underline">
                  {a.reg}
                </Link>
                {airborne ? <span className="pill pill-info">airborne</span> : <span className="pill pill-warn">on the ground</span>}
              </div>
              <p className="text-sm">{`${holderName(a.lease?.holder)}${you} · ${where}`}</p>
              <Link to={"/airframes/$id" as never} params={{ id: a.id } as never} className="btn btn-sm mt-1">
                Watch
              </Link>
            </div>
          );
        })}
      </div>
    </section>
  );
}

function PilotCell({ row }: { row: LogbookFlight }) {
  const seats = row.crew ?? [];
  const mine = yourSeat(seats);
  const guests = seats.filter((s) => s.guest).length;
  return (
    <span className="inline-flex flex-wrap items-center gap-1">
      {row.pilot ? <span>{row.pilot}</span> : <span className="muted">history</span>}
      {mine ? (
        <Chip tone="ok" title={crewLine(seats)}>{`you aboard, ${crewRoleLabel(mine.role, mine.pilot_seat)}`}</Chip>
      ) : guests > 0 ? (
        <span className="text-xs muted" title={crewLine(seats)}>{`${guests} aboard`}</span>
      ) : null}
    </span>
  );
}

function Field({ label, value, onApply }: { label: string; value: string; onApply: (text: string) => void }) {
  const [text, setText] = useState(value);
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") onApply(text.trim());
  };
  return <input className="input" placeholder={label} aria-label={label} value={text} onChange={(e) => setText(e.target.value)} onKeyDown={onKey} />;
}

// One row; drawn again only when its flight's record changes (a refresh keeps the others).
const LogbookRow = memo(function LogbookRow({ row: r }: { row: LogbookFlight }) {
  const navigate = useNavigate();
  const open = () => void navigate({ to: "/airframes/$id/flights/$fid", params: { id: r.airframe_id!, fid: r.id! } });
  return (
    <tr className="table-row-link" onClick={open}>
      <td className="tnum">{formatDateTime(r.takeoff_utc)}</td>
      <td>
        <Link to={"/airframes/$id" as never} params={{ id: r.airframe_id } as never} className="font-semibold underline" onClick={(e) => e.stopPropagation()}>
          {r.reg}
        </Link>
        {r.airframe_name && <div className="text-xs muted">{r.airframe_name}</div>}
      </td>
      <td className="mono">
        {r.takeoff_icao || "----"} <span aria-hidden="true">⟶</span> {r.landing_icao || "----"}
      </td>
      <td><PilotCell row={r} /></td>
      <td className="text-right tnum">{formatMinutes(r.enroute_min ?? 0)}</td>
      <td className="text-right tnum">{`${r.air_distance_nm ?? 0} nm`}</td>
      <td><LandingCell flight={r} /></td>
      <td>
        {r.has_track ? (
          <Chip tone={(r.exceedances ?? 0) === 0 ? "ok" : "bad"}>{(r.exceedances ?? 0) === 0 ? "within the limits" : `${r.exceedances} exceeded`}</Chip>
        ) : (
          <span className="muted">not recorded</span>
        )}
      </td>
      <td>
        <Link
          to="/airframes/$id/flights/$fid"
          params={{ id: r.airframe_id!, fid: r.id! }}
          aria-label="Open the flight"
          onClick={(e) => e.stopPropagation()}
        >
          ›
        </Link>
      </td>
    </tr>
  );
});

function Logbook() {
  const search = readLogbookSearch(Route.useSearch());
  const navigate = useNavigate();
  const { scope, airframe, pilot, q, page } = search;
  const filters = { airframe, pilot: scope === "fleet" ? pilot : "", q };
  const other = scope === "mine" ? "fleet" : "mine";
  const me = useQuery(queries.me());
  const hangar = useQuery({ ...queries.airframes("member", ""), refetchInterval: 10_000 });
  const list = useQuery(queries.logbook(scope, filters, (page - 1) * PAGE, PAGE));
  const otherCount = useQuery(queries.logbook(other, { ...filters, pilot: other === "fleet" ? pilot : "" }, 0, 1));
  const total = list.data?.total ?? 0;
  const pages = pageCount(total);
  const rows = list.data?.items ?? [];
  const drawn = useRowsInSlices(rows.length, JSON.stringify([scope, filters, page]));
  const meId = me.data?.user.id ?? "";
  const flying = (hangar.data?.items ?? []).filter((a) => a.lease?.flying);

  const go = (change: Partial<LogbookSearch>) => void navigate({ to: "/logbook", search: logbookAddress({ ...search, page: 1, ...change }) });
  useEffect(() => {
    if (list.data && page > pages) void navigate({ to: "/logbook", search: logbookAddress({ ...search, page: pages }), replace: true });
  }, [list.data, page, pages, navigate, search]);

  const count = (s: "mine" | "fleet") => (s === scope ? String(total) : otherCount.data ? String(otherCount.data.total) : "…");

  return (
    <div className="page grid gap-4" data-testid="logbook">
      <div className="page-head flex flex-wrap items-start gap-3">
        <div className="flex-1">
          <h1 className="page-title">Logbook</h1>
          <p className="text-sm muted">
            {`${scope === "mine" ? "Every flight you flew, on every airframe." : "Every flight of the airframes you fly, whoever flew them."} ${total} ${total === 1 ? "flight" : "flights"}, all times UTC.`}
          </p>
        </div>
        <button type="button" className="btn" disabled={!list.data || rows.length === 0} onClick={() => download(logbookCsv(rows), `logbook-${scope}.csv`)}>
          Export CSV
        </button>
      </div>
      {flying.length > 0 && <InTheAir flying={flying} meId={meId} />}
      <section className="card card-flush" aria-label="Flights">
        <div className="card-head flex flex-wrap items-center gap-2 p-3">
          <div className="segs" role="tablist" aria-label="Whose flights">
            {(["mine", "fleet"] as const).map((s) => (
              <button
                key={s}
                type="button"
                role="tab"
                aria-selected={s === scope}
                className={s === scope ? "seg seg-active" : "seg"}
                onClick={() => s !== scope && go(s === "mine" ? { scope: s, pilot: "" } : { scope: s })}
              >
                {s === "mine" ? "My flights" : "Fleet"} <span className="seg-count">{count(s)}</span>
              </button>
            ))}
          </div>
          <label className="sr-only" htmlFor="logbook-airframe">
            Airframe
          </label>
          <select id="logbook-airframe" className="input" value={airframe} onChange={(e) => go({ airframe: e.target.value })}>
            <option value="">All airframes</option>
            {(hangar.data?.items ?? []).map((a) => (
              <option key={a.id} value={a.id}>
                {a.name ? `${a.reg} · ${a.name}` : a.reg}
              </option>
            ))}
          </select>
          {scope === "fleet" && <Field label="Pilot" value={pilot} onApply={(text) => go({ pilot: text })} />}
          <Field label="Search airport, registration" value={q} onApply={(text) => go({ q: text })} />
        </div>
        {/* The room of the note or the pager that comes with the answer, so the footer does not jump when it arrives. */}
        {list.isPending && <div className="min-h-[3.625rem]" aria-hidden="true" />}
        {list.isError && <ErrorNote error={list.error} className="m-3" />}
        {list.data && rows.length === 0 && (
          <p className="p-3 text-sm muted">{scope === "mine" ? "No flight of yours in the log yet: book an aircraft, fly, return it." : "No flight in the fleet's log matches."}</p>
        )}
        {rows.length > 0 && (
          <div className="overflow-x-auto">
            <table className="table" data-testid="logbook-table">
              <thead>
                <tr>
                  <th scope="col">Date</th>
                  <th scope="col">Airframe</th>
                  <th scope="col">Route</th>
                  <th scope="col">Pilot</th>
                  <th scope="col" className="text-right">Enroute</th>
                  <th scope="col" className="text-right">Distance</th>
                  <th scope="col">Landing</th>
                  <th scope="col">Recorder</th>
                  <th scope="col"><span className="sr-only">Open</span></th>
                </tr>
              </thead>
              <tbody>
                {rows.slice(0, drawn).map((r) => (
                  <LogbookRow key={r.id} row={r} />
                ))}
              </tbody>
            </table>
          </div>
        )}
        {list.data && (
          <nav className="pager flex flex-wrap items-center gap-2 p-3" aria-label="Pages of the logbook">
            <span className="text-sm muted tnum" data-testid="pager-line">{pagerLine(page, total)}</span>
            <span className="ml-auto flex flex-wrap items-center gap-1">
              <button type="button" className="btn btn-sm" disabled={page <= 1} onClick={() => void navigate({ to: "/logbook", search: logbookAddress({ ...search, page: page - 1 }) })}>
                Previous
              </button>
              {pageNumbers(page, pages).map((p, k) =>
                p === "…" ? (
                  <span key={`gap${k}`} aria-hidden="true">…</span>
                ) : (
                  <button
                    key={p}
                    type="button"
                    className={p === page ? "btn btn-sm btn-page-active" : "btn btn-sm"}
                    aria-current={p === page ? "page" : undefined}
                    onClick={() => void navigate({ to: "/logbook", search: logbookAddress({ ...search, page: p }) })}
                  >
                    {p}
                  </button>
                ),
              )}
              <button type="button" className="btn btn-sm" disabled={page >= pages} onClick={() => void navigate({ to: "/logbook", search: logbookAddress({ ...search, page: page + 1 }) })}>
                Next
              </button>
            </span>
          </nav>
        )}
      </section>
    </div>
  );
}
