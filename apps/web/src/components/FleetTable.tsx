// The table of airframes: the Marketplace's (the last column the way to join) and the pilot's
// own fleet (the pilot's role and, under the host, the On this PC card).
import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import type { AirframeSummary } from "@tdw/api-client";
import { lazy, Suspense } from "react";
import { useHost } from "../host/adapter";
import { useClockValue } from "../lib/clock";
import { hostQueries } from "../host/queries";
import { formatHours, formatRelative, visibilityWord } from "../lib/format";
import { localJob, rowFor } from "../lib/localActions";
import { jobUnderWay, serviceLine } from "../lib/service";
import { countdown, utcClock } from "../lib/schedule";
import { ClockText } from "./ClockText";
import { Chip } from "./parts";

// The card of this PC in a row comes only under the program's window: a browser never loads it.
const PcCell = lazy(() => import("./FleetPcCell"));

export function FleetTable({ items, showRole = true, mode = "fleet" }: { items: AirframeSummary[]; showRole?: boolean; mode?: "fleet" | "find" }) {
  const host = useHost();
  const navigate = useNavigate();
  // The platform's list says nothing of a job under way; what this PC learned of its airframes does.
  const status = useQuery({ ...hostQueries.status(host!), enabled: host !== null });
  const jobOf = (id: string) => {
    const row = rowFor(status.data, id);
    return row ? localJob(row) : null;
  };
  // The table renders again when a job ends; the times in it are parts of their own.
  const working = useClockValue((now) => items.map((a) => (jobUnderWay(jobOf(a.id), now) ? "1" : "0")).join(""));
  const pcColumn = mode === "fleet" && host !== null;
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    // A narrow page (the window at its 960 px minimum) folds the counts into the airframe's cell, so
    // the last column, the booking, stays in view without a sideways scroll.
    <div className="card-flush overflow-x-auto fleet-box">
      <table className="table" data-testid="fleet-table">
        <thead>
          <tr>
            <th>Airframe</th><th>Status</th><th>Schedule</th><th className="text-right col-wide">Hours</th><th className="text-right col-wide">Flights</th>
            <th>Current location</th><th className="col-wide">Owner</th><th className="text-right col-wide">Members</th>
            {showRole && <th>{mode === "find" ? "Join" : "You"}</th>}
            {pcColumn && <th>This PC</th>}
          </tr>
        </thead>
        <tbody>
          {items.map((a, i) => {
            const l = a.location;
            const slot = a.slot;
            const job = working[i] === "1" ? jobOf(a.id) : null;
            return (
              <tr key={a.id} className="table-row-link" data-testid={`row-${a.reg}`} onClick={() => void navigate({ to: "/airframes/$id", params: { id: a.id } })}>
                <td>
                  <Link to="/airframes/$id" params={{ id: a.id }} className="font-semibold" onClick={stop}>{a.reg}</Link>
                  <div className="text-xs muted">{`${a.name || "No name yet"} · MSN ${a.msn} · ${a.livery || "Default livery"}`}</div>
                  <div className="text-xs muted col-narrow" data-testid="fleet-counts">{`${formatHours(a.total_hours)} · ${a.cycles ?? 0} flights · ${a.owner.name || a.owner.handle} · ${a.members ?? 0} members`}</div>
                </td>
                <td>
                  {a.lease ? (
                    <>
                      <Chip tone="warn">{a.lease.flying ? "Booked, flying" : "Booked"}</Chip>
                      <div className="text-xs muted"><ClockText read={(now) => `${a.lease!.holder.name || a.lease!.holder.handle}, ${formatRelative(a.lease!.acquired_at, now)}`} /></div>
                    </>
                  ) : a.unlisted_at ? <Chip tone="warn">Unlisted</Chip> : job ? (
                    <>
                      <Chip tone="warn">Being worked on</Chip>
                      <div className="text-xs muted"><ClockText read={(now) => serviceLine(job, now)} /></div>
                    </>
                  ) : <Chip tone="ok">Available</Chip>}
                </td>
                <td className="text-sm">
                  {slot ? (
                    <>
                      {slot.yours ? <strong>yours</strong> : slot.pilot.name}
                      {` at ${utcClock(new Date(slot.starts_at))} UTC`}
                      {slot.state === "open" && <ClockText read={(now) => ` · ${countdown(new Date(slot.ends_at), new Date(now))} to fly`} />}
                    </>
                  ) : "free"}
                </td>
                <td className="text-right tnum col-wide">{formatHours(a.total_hours)}</td>
                <td className="text-right tnum col-wide">{a.cycles ?? 0}</td>
                <td className="text-sm" title={l ? (l.name ?? `${(l.lat ?? 0).toFixed(3)}, ${(l.lon ?? 0).toFixed(3)}`) : undefined}>
                  {l ? <>{l.icao || "off airport"}{l.at ? <ClockText read={(now) => `, ${formatRelative(new Date(l.at! * 1000).toISOString(), now)}`} /> : null}</> : "unknown"}
                </td>
                <td className="col-wide">{a.owner.name || a.owner.handle}</td>
                <td className="text-right tnum col-wide">{a.members ?? 0}</td>
                {showRole && (
                  <td onClick={stop}>
                    {a.your_role ? (
                      <span className="pill">{mode === "find" ? "member" : `you: ${a.your_role}`}</span>
                    ) : mode === "find" ? (
                      a.join_policy === "invite" ? <span className="text-sm">invite only</span> : (
                        <Link to="/airframes/$id" params={{ id: a.id }} className="btn btn-sm">{a.join_policy === "open" ? "Join" : "Ask to join"}</Link>
                      )
                    ) : visibilityWord(a.visibility)}
                  </td>
                )}
                {pcColumn && <td onClick={stop}><Suspense fallback={null}><PcCell host={host} id={a.id} /></Suspense></td>}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
