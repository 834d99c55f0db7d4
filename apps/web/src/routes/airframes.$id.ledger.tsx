import { useQuery } from "@tanstack/react-query";
import type { Flight } from "@tdw/api-client";
import { createFileRoute, Link, useNavigate } from "@tanstack/react-router";
import { memo } from "react";
import { queries } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { LandingCell } from "../components/flight/LandingCell";
import { Chip } from "../components/parts";
import { plural } from "../lib/airframe";
import { crewLine, crewRoleLabel, formatDateTime, formatHours, formatMinutes, yourSeat } from "../lib/format";
import { useRowsInSlices } from "../lib/rowSlices";

// One row; drawn again only when its flight's record changes (a refresh keeps the others).
const FlightRow = memo(function FlightRow({ id, flight: f }: { id: string; flight: Flight }) {
  const navigate = useNavigate();
  const seats = f.crew ?? [];
  const mine = yourSeat(seats);
  const guests = seats.filter((s) => s.guest).length;
  const open = () => void navigate({ to: "/airframes/$id/flights/$fid" as never, params: { id, fid: f.id ?? "" } as never });
  return (
    <tr className="table-row-link" onClick={open}>
      <td>
        <Link to={"/airframes/$id/flights/$fid" as never} params={{ id, fid: f.id ?? "" } as never} onClick={(e) => e.stopPropagation()}>
          {formatDateTime(f.takeoff_utc)}
        </Link>
      </td>
      <td>{`${f.takeoff_icao || "----"} → ${f.landing_icao || "----"}`}</td>
      <td>
        {f.pilot ?? <span className="muted">history</span>}
        {mine ? (
          // On one line in a box of its own: wrapped in a narrow column, the round chip spilled out of
          // the line that held it.
          <span className="ml-2 inline-block whitespace-nowrap"><Chip tone="ok" title={crewLine(seats)}>{`you aboard, ${crewRoleLabel(mine.role, mine.pilot_seat)}`}</Chip></span>
        ) : guests > 0 ? (
          <span className="ml-2 muted" title={crewLine(seats)}>{`${guests} aboard`}</span>
        ) : null}
      </td>
      <td>{formatMinutes(f.enroute_min ?? 0)}</td>
      <td><LandingCell flight={f} /></td>
      <td>{f.has_track ? (f.exceedances ? <Chip tone="bad">{`${f.exceedances} exceeded`}</Chip> : <Chip tone="ok">within the limits</Chip>) : "not recorded"}</td>
      <td>Open ›</td>
    </tr>
  );
});

function Ledger() {
  const { id } = Route.useParams();
  const af = useQuery(queries.airframe(id));
  const flights = useQuery(queries.flights(id));
  const items = flights.data?.items ?? [];
  const drawn = useRowsInSlices(items.length);
  const l = af.data?.ledger;
  return (
    <section className="card-flush" aria-label="Flights" data-testid="ledger">
      <div className="card-head">
        <h2 className="font-semibold">Flights</h2>
        <span className="text-sm muted">{`${flights.data?.total ?? 0} in the log`}</span>
      </div>
      <ErrorNote error={flights.error} className="m-3" />
      {items.length === 0 ? (
        <p className="p-4 muted">No flight in the log yet.</p>
      ) : (
        <table className="table">
          <thead><tr><th>Date</th><th>Route</th><th>Pilot</th><th>Enroute</th><th>Landing</th><th>Limits</th><th><span className="sr-only">Open</span></th></tr></thead>
          <tbody>
            {items.slice(0, drawn).map((f) => (
              <FlightRow key={f.id} id={id} flight={f} />
            ))}
          </tbody>
        </table>
      )}
      {l && (
        <p className="p-4 text-sm muted" data-testid="ledger-totals">
          {`${formatHours(l.total_hours)} on the airframe · ${plural(l.cycles ?? 0, "flight")} · ${plural(l.hard_landings ?? 0, "hard landing")} · ${plural(l.distinct_pilots ?? 0, "pilot")}`}
        </p>
      )}
    </section>
  );
}

export const Route = createFileRoute("/airframes/$id/ledger")({ component: Ledger });
