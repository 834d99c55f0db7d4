// The fleet desk: a signed-in user's overview of the fleet, what happened and what waits.
import { useMutation, useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import type { AirframeSummary, Me } from "@tdw/api-client";
import { useState } from "react";
import { api, queries, unwrap } from "../api";
import { useHost } from "../host/adapter";
import { hostQueries } from "../host/queries";
import type { StatusRow } from "../host/types";
import { formatDateTime, formatHours, formatRelative } from "../lib/format";
import { shareCandidates } from "../lib/share";
import {
  deskSets, deskSubLine, deskTiles, HANGAR_SORTS, hangarFilters, hangarRows, plainCount, sortAirframes,
  type DeskAirframe, type HangarFilter, type HangarSort,
} from "../lib/home";
import { sameSitePath } from "../lib/links";
import { ShareAnAirframe } from "./airframe/ShareDialog";
import { ClockText } from "./ClockText";
import { ErrorNote } from "./ErrorNote";
import { FleetTable } from "./FleetTable";
import { GetTheApp } from "./GetTheApp";
import { openNotifications } from "./Notifications";
import { Tile } from "./parts";
import { PathLink } from "./PathLink";
import { LiveNow, useLives } from "./live/FlightsNow";
import { FleetMap } from "./live/LiveMap";
import { YourAircraftNow } from "./live/YourAircraftNow";

const livery = (row: StatusRow) => (row.livery ? row.livery : "Default livery");

export function FleetDesk({ me }: { me: Me }) {
  const host = useHost();
  const queryClient = useQueryClient();
  const [tab, setTab] = useState<"hangar" | "others">("hangar");
  const [filter, setFilter] = useState<HangarFilter>("all");
  const [sort, setSort] = useState<HangarSort>("flown");
  const hangar = useQuery(queries.airframes("member", ""));
  const feed = useQuery(queries.notifications());
  const transfers = useQuery(queries.transfers());
  const status = useQuery({ ...hostQueries.status(host!), enabled: host !== null });
  const outbox = useQuery({ ...hostQueries.outbox(host!), enabled: host !== null });
  const list = hangar.data as { items: (AirframeSummary & DeskAirframe)[]; total?: number } | undefined;
  const s = deskSets(list, me.user.id);
  const managed = s.items.filter((a) => a.your_role === "owner" || a.your_role === "captain");
  const lives = useLives(s.items);
  const pending = useQueries({ queries: managed.map((a) => queries.members(a.id, "pending")) });
  const answer = useMutation({
    mutationFn: async ({ id, uid, verb }: { id: string; uid: string; verb: "approve" | "reject" }) => {
      const params = { params: { path: { id, uid } } };
      return unwrap(verb === "approve"
        ? await api.POST("/api/v1/airframes/{id}/members/{uid}:approve", params)
        : await api.POST("/api/v1/airframes/{id}/members/{uid}:reject", params));
    },
    onSuccess: (_d, { id }) => {
      void queryClient.invalidateQueries({ queryKey: ["members", id] });
      void queryClient.invalidateQueries({ queryKey: ["airframe", id] });
      void queryClient.invalidateQueries({ queryKey: ["airframes"] });
    },
  });

  const rows = status.data ?? [];
  const toShare = host ? shareCandidates(rows) : [];
  const offline = host ? rows.filter((r) => r.classification === "offline") : [];
  const chosen = sortAirframes(hangarRows(s, filter), sort);
  const showToShare = filter === "all" || filter === "to_share" ? toShare : [];
  const emptyLine = filter !== "all"
    ? "Nothing matches."
    : host
      ? "Nothing in your hangar yet. Share an airframe of this PC, or ask a friend for a link."
      : "Nothing of your own yet. Share an airframe from the app on your PC, or ask a friend for a link to theirs.";

  const requests = managed.flatMap((a, i) => (pending[i]?.data?.items ?? []).map((m) => ({ airframe: a, member: m })));
  const waiting = host ? (outbox.data?.pending.length ?? 0) : 0;
  const openTransfers = transfers.data?.items ?? [];
  const unread = feed.data?.unread ?? 0;
  const nothingWaits = requests.length === 0 && waiting === 0 && openTransfers.length === 0 && unread === 0;

  return (
    <div className="page" data-testid="fleet-desk">
      <div className="page-head">
        <div>
          <h1 className="page-title">Fleet</h1>
          {/* Said once the hangar is in, its room (three lines beside the buttons on a phone) kept
              until then. */}
          <p className="muted min-h-[3lh] sm:min-h-[1lh]" data-testid="desk-sub">{hangar.data ? deskSubLine(s) : ""}</p>
        </div>
        <div className="flex gap-2">
          <PathLink to="/airframes" className="btn">Marketplace</PathLink>
          <PathLink to="/guide" className="btn">Help</PathLink>
        </div>
      </div>
      <ErrorNote error={hangar.error} className="mt-3" />
      {offline.length > 0 && (
        <section className="card mt-4" aria-label="Corvane cannot be reached right now">
          <h2 className="font-semibold">Corvane cannot be reached right now</h2>
          <p className="text-sm muted">These aircraft are on this PC as they were. Nothing is booked or returned until Corvane answers again; the app keeps trying.</p>
          <ul className="mt-2 text-sm">
            {offline.map((r) => (
              <li key={r.uuid}>
                <span className="font-semibold">{r.reg}</span>{" "}
                {`MSN ${r.msn} · ${livery(r)} · ${r.flights} flights in the log${r.error ? ` · ${r.error}` : ""}`}
              </li>
            ))}
          </ul>
        </section>
      )}
      {!host && <GetTheApp dismissable />}
      <div className="mt-4">
        <LiveNow items={s.items} lives={lives} meId={me.user.id} />
      </div>
      <div className="grid gap-3 mt-4 grid-cols-2 lg:grid-cols-4">
        {deskTiles(s, formatHours(s.hours)).map((t) => (
          <Tile key={t.label} label={t.label} value={t.value} note={t.note} {...(t.tone ? { tone: t.tone } : {})} testId={`tile-${t.label}`} />
        ))}
      </div>

      {hangar.data && (
        <div className="mt-4">
          <FleetMap items={s.items} meId={me.user.id} />
        </div>
      )}
      <div className="mt-4">
        <YourAircraftNow items={s.items} lives={lives} meId={me.user.id} />
      </div>

      <section className="card mt-4" aria-label="Your airframes">
        <div className="flex flex-wrap items-end gap-3 justify-between">
          <div role="tablist" aria-label="Your airframes" className="flex gap-2">
            <button type="button" role="tab" aria-selected={tab === "hangar"} className={tab === "hangar" ? "btn btn-primary" : "btn"} onClick={() => setTab("hangar")}>
              {`Your hangar (${s.owned.length + toShare.length})`}
            </button>
            <button type="button" role="tab" aria-selected={tab === "others"} className={tab === "others" ? "btn btn-primary" : "btn"} onClick={() => setTab("others")}>
              {`Shared with you (${s.others.length})`}
            </button>
          </div>
          <div className="flex gap-3 items-end">
            {tab === "hangar" && (
              <label className="text-sm">
                <span className="label">Show</span>
                <select className="select" value={filter} onChange={(e) => setFilter(e.target.value as HangarFilter)}>
                  {hangarFilters(host !== null, s.unlisted.length).map((f) => (
                    <option key={f.value} value={f.value}>{f.label}</option>
                  ))}
                </select>
              </label>
            )}
            <label className="text-sm">
              <span className="label">Sort by</span>
              <select className="select" value={sort} onChange={(e) => setSort(e.target.value as HangarSort)}>
                {HANGAR_SORTS.map((o) => (
                  <option key={o.value} value={o.value}>{o.label}</option>
                ))}
              </select>
            </label>
            <ShareAnAirframe />
          </div>
        </div>
        {hangar.data && (
          <div className="mt-3" role="tabpanel" aria-label={tab === "hangar" ? "Your hangar" : "Shared with you"}>
            {tab === "hangar" ? (
              chosen.length === 0 && showToShare.length === 0 ? (
                <p className="muted" data-testid="desk-empty">{emptyLine}</p>
              ) : (
                <>
                  {chosen.length > 0 && <FleetTable items={chosen} />}
                  {showToShare.length > 0 && (
                    <ul className="mt-3 text-sm" aria-label="Only on this PC">
                      {showToShare.map((r) => (
                        <li key={r.uuid} className="py-1 flex flex-wrap items-center gap-2">
                          <span className="font-semibold">{r.reg}</span>
                          <span className="muted">{`MSN ${r.msn} · ${livery(r)} · ${r.flights} flights in the log · on this PC, not on Corvane yet`}</span>
                          <ShareAnAirframe row={r} />
                        </li>
                      ))}
                    </ul>
                  )}
                </>
              )
            ) : s.others.length === 0 ? (
              <p className="muted" data-testid="desk-empty">No airframe of someone else yet. The Marketplace has the ones you can join.</p>
            ) : (
              <FleetTable items={sortAirframes(s.others, sort)} />
            )}
          </div>
        )}
      </section>

      <div className="grid gap-4 mt-4 lg:grid-cols-3">
        <section className="card lg:col-span-2 min-w-0" aria-label="Activity">
          <h2 className="font-semibold">Activity</h2>
          <p className="text-xs muted">the last of what happened on your airframes</p>
          {feed.data && feed.data.items.length === 0 && (
            <p className="muted mt-2">Nothing yet. Requests, bookings and returns on your airframes land here.</p>
          )}
          <ul className="mt-2">
            {(feed.data?.items ?? []).slice(0, 12).map((n) => {
              const link = sameSitePath(n.link);
              return (
                <li key={n.id} className={n.read_at ? "py-2 muted" : "py-2"} data-testid="activity-row">
                  <div className="flex items-baseline gap-2">
                    <span className="text-xs muted tnum"><ClockText read={(now) => formatRelative(n.created_at, now)} /></span>
                    <span className={n.read_at ? "font-medium" : "font-semibold"}>{n.title}</span>
                    {link && <PathLink to={link} className="underline text-sm ml-auto">Open</PathLink>}
                  </div>
                  <p className="text-sm truncate">{n.body}</p>
                </li>
              );
            })}
          </ul>
        </section>
        <section className="card" aria-label="To do">
          <h2 className="font-semibold">To do</h2>
          <ul className="mt-2 grid gap-3">
            {requests.map(({ airframe, member }) => (
              <li key={`${airframe.id}-${member.id}`} data-testid="todo-request">
                <p>{`${member.name ?? member.handle} asks to join ${airframe.reg}`}</p>
                {member.message && <p className="text-sm muted">{member.message}</p>}
                <div className="flex gap-2 mt-1">
                  <button type="button" className="btn btn-sm btn-primary" disabled={answer.isPending} onClick={() => answer.mutate({ id: airframe.id, uid: member.id, verb: "approve" })}>Approve</button>
                  <button type="button" className="btn btn-sm" disabled={answer.isPending} onClick={() => answer.mutate({ id: airframe.id, uid: member.id, verb: "reject" })}>Decline</button>
                </div>
              </li>
            ))}
            {waiting > 0 && (
              <li>
                <p>{`${plainCount(waiting, "return")} waiting to be sent`}</p>
                <p className="text-sm muted">The next return sends them; This PC shows them.</p>
                <PathLink to="/pc/returns" className="underline text-sm">Open</PathLink>
              </li>
            )}
            {openTransfers.map((t) => (
              <li key={t.id}>
                <p>{t.to?.id === me.user.id ? `Take over ${t.reg} as owner` : `${t.reg} offered to ${t.to?.name ?? "a pilot"}`}</p>
                <p className="text-sm muted">{`expires ${formatDateTime(t.expires_at)}`}</p>
                <PathLink to="/transfers" className="underline text-sm">Open</PathLink>
              </li>
            ))}
            {unread > 0 && (
              <li>
                <p>{`${plainCount(unread, "unread notification")}`}</p>
                <button type="button" className="btn btn-sm" onClick={openNotifications}>Read</button>
              </li>
            )}
            {nothingWaits && <li className="muted">Nothing waits for you.</li>}
          </ul>
        </section>
      </div>
    </div>
  );
}
