// The user's own aircraft now: the ones booked by the user with the flight's next step, and the
// flights of others the user sits in.
import { Link } from "@tanstack/react-router";
import type { AirframeSummary } from "@tdw/api-client";
import { crewRoleLabel, leaseStatus } from "../../lib/format";
import { yourAircraft, type LiveHeld } from "../../lib/live";
import { ClockText } from "../ClockText";
import { NextStep } from "../FlightSteps";
import { Chip } from "../parts";
import { Crew } from "./FlightsNow";

function Row({ a, live, meId, seat }: { a: AirframeSummary; live: LiveHeld | undefined; meId: string | null; seat?: string | undefined }) {
  const lease = a.lease;
  const holder = lease?.holder.name || lease?.holder.handle || "";
  const booking = lease
    ? { holder: { id: lease.holder.id }, acquired_at: lease.acquired_at, flying: lease.flying ?? null, signed: Boolean(lease.preflight_signed), signed_at: lease.preflight_signed ?? null }
    : null;
  return (
    <li className="flex flex-wrap items-center gap-2 py-2" data-testid="your-aircraft-row">
      <Link to={"/airframes/$id" as never} params={{ id: a.id } as never} className="font-semibold underline">{a.reg}</Link>
      <span className="text-sm">{a.name || `MSN ${a.msn}`}</span>
      <Chip tone={leaseStatus(lease ?? null, 0).tone}><ClockText read={(now) => leaseStatus(lease ?? null, now).label} /></Chip>
      {seat === undefined ? <NextStep id={a.id} reg={a.reg} booking={booking} meId={meId} /> : <span className="text-sm">{`you are aboard as ${seat}, ${holder} is flying it`}</span>}
      {live && (live.crew ?? []).length > 0 && <Crew crew={live.crew!} compact />}
      <Link to={"/airframes/$id" as never} params={{ id: a.id } as never} className="btn btn-primary btn-sm ml-auto">Open</Link>
    </li>
  );
}

export function YourAircraftNow({ items, lives, meId }: { items: readonly AirframeSummary[]; lives: Record<string, LiveHeld>; meId: string | null }) {
  const { held, aboard } = yourAircraft(items, lives, meId);
  if (held.length === 0 && aboard.length === 0) return null;
  return (
    <section className="card" aria-label="Your aircraft now" data-testid="your-aircraft-now">
      <div className="flex items-baseline justify-between gap-2">
        <h2 className="font-semibold">Your aircraft now</h2>
        <span className="text-sm muted">{held.length > 0 ? "booked by you" : "you are aboard"}</span>
      </div>
      <ul className="mt-1">
        {held.map((a) => <Row key={a.id} a={a} live={lives[a.id]} meId={meId} />)}
        {aboard.map(({ airframe, seat }) => (
          <Row key={airframe.id} a={airframe} live={lives[airframe.id]} meId={meId} seat={crewRoleLabel(seat.role, seat.pilot_seat)} />
        ))}
      </ul>
    </section>
  );
}
