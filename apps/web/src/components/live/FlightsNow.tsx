// The flights going on, without a map: the local clock, the live answers of the flying airframes,
// a flight's card, the crew of a shared cockpit and the strip of the flights now.
import { useQueries } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import type { AirframeSummary, CrewMember, LiveCondition } from "@tdw/api-client";
import { queries } from "../../api";
import { useNow } from "../../lib/clock";
import { crewRoleLabel } from "../../lib/format";
import { LiveDot } from "../LiveDot";
import { crewTitle, formatDuration, grouped, isStale, LIVE_REFRESH_MS, mySeat, phaseLabel, phaseTone, signedFpm, STALE_AFTER_MS, TICK_MS, type LiveHeld } from "../../lib/live";
import { initials } from "../parts";

const TONE_PILL = { ok: "pill pill-ok", warn: "pill pill-warn", bad: "pill pill-bad", info: "pill pill-info" } as const;
const ONE = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });

/** The current time, renewed every second while active, frozen otherwise. */
export function useTick(active: boolean): number {
  return useNow(TICK_MS, active);
}

/** The live answers of the airframes whose lease says flying, by id, with their receipt time. */
export function useLives(items: readonly Pick<AirframeSummary, "id" | "lease">[]): Record<string, LiveHeld> {
  const flying = items.filter((a) => a.lease?.flying);
  const results = useQueries({ queries: flying.map((a) => ({ ...queries.live(a.id), refetchInterval: LIVE_REFRESH_MS })) });
  const out: Record<string, LiveHeld> = {};
  flying.forEach((a, k) => {
    const r = results[k];
    if (r?.data) out[a.id] = { ...r.data, received_at: r.dataUpdatedAt };
  });
  return out;
}

export function Crew({ crew, compact = false }: { crew: readonly CrewMember[]; compact?: boolean }) {
  if (crew.length === 0) return null;
  const caption = `Shared cockpit · ${crew.length} aboard`;
  const size = compact ? 22 : 30;
  const icons = (
    <span className="inline-flex items-center gap-1" role="list" aria-label={caption} title={compact ? caption : undefined}>
      {crew.map((m, k) => {
        const title = crewTitle(m);
        return (
          <span
            key={k}
            role="listitem"
            tabIndex={0}
            title={title}
            aria-label={title}
            className="avatar"
            style={{ width: size, height: size, fontSize: size / 2.6, boxShadow: m.guest ? undefined : "0 0 0 2px var(--color-accent)" }}
          >
            {m.user?.avatar_url ? <img src={m.user.avatar_url} alt="" className="h-full w-full rounded-full" referrerPolicy="no-referrer" /> : m.user ? initials(m.user.handle, m.user.name).slice(0, 2) : "?"}
          </span>
        );
      })}
    </span>
  );
  if (compact) return icons;
  return (
    <div className="mt-2">
      <div className="text-xs muted">{caption}</div>
      {icons}
    </div>
  );
}

/**
 * One flight's card. It keeps its own clock, ticking each second while it counts from a known
 * moment, so that every card says how long ago the aircraft was heard wherever it is placed.
 */
export function FlightCard({ reg, pilot, live, heardAt = null }: { reg: string; pilot?: string | null; live: LiveCondition; heardAt?: number | null }) {
  const now = useTick(heardAt !== null || typeof live.flight?.airborne_since === "number");
  const position = live.position;
  if (!position) return null;
  const flight = live.flight;
  const seconds = heardAt !== null ? Math.max(0, (now - heardAt) / 1000) : (flight?.heard_s ?? null);
  const stale = seconds !== null && seconds * 1000 > STALE_AFTER_MS;
  const airborne = typeof flight?.airborne_since === "number" ? formatDuration(now / 1000 - flight.airborne_since) : flight?.phase === "landed" ? "landed" : "not yet";
  const vs = flight?.vs_fpm;
  const figures = [
    ["From", flight?.from_icao ? `${flight.from_icao}${flight.from_name ? ` · ${flight.from_name}` : ""}` : "no field known"],
    ["Altitude", `${grouped(position.alt_ft)} ft`],
    ["Ground speed", `${Math.round(position.gs_kt)} kt`],
    ["Vertical speed", vs === undefined || vs === null || Math.round(vs) === 0 ? "level" : signedFpm(vs)],
    ["Heading", `${Math.round(position.hdg_deg)}°`],
    ["Flown", flight ? `${ONE.format(flight.flown_nm ?? 0)} nm` : "—"],
    ["Airborne for", airborne],
  ] as const;
  return (
    <div className="card" data-testid="flight-card">
      <div className="flex items-center gap-2">
        <span className="font-semibold">{reg}</span>
        <span className={TONE_PILL[phaseTone(flight?.phase)]}>{phaseLabel(flight?.phase, position.on_ground)}</span>
      </div>
      <p className="text-sm">{pilot ? `${pilot} is flying it` : "flying"}</p>
      <Crew crew={live.crew ?? []} />
      <dl className="mt-2 grid grid-cols-2 gap-2 text-sm">
        {figures.map(([label, value]) => (
          <div key={label}>
            <dt className="kicker">{label}</dt>
            <dd className="m-0 tnum">{value}</dd>
          </div>
        ))}
        <div>
          <dt className="kicker">Last heard</dt>
          <dd className={`m-0 tnum ${stale ? "tone-warn" : ""}`}>{seconds === null ? "—" : `${formatDuration(seconds)} ago`}</dd>
        </div>
      </dl>
    </div>
  );
}

export function LiveNow({ items, lives, meId }: { items: readonly AirframeSummary[]; lives: Record<string, LiveHeld>; meId: string | null }) {
  const flying = items.filter((a) => a.lease?.flying);
  if (flying.length === 0) return null;
  return (
    <section className="live-now" aria-label="Being flown now">
      {flying.map((a) => {
        const live = lives[a.id];
        const holder = a.lease?.holder;
        const mine = Boolean(meId) && holder?.id === meId;
        const seat = mine ? undefined : mySeat(live, meId);
        const where = live?.position ? `, ${grouped(live.position.alt_ft)} ft, ${Math.round(live.position.gs_kt)} kt` : ", no position yet";
        return (
          <div key={a.id} className="live-now-row flex flex-wrap items-center gap-2">
            <LiveDot className="bg-bad" />
            <Link to={"/airframes/$id" as never} params={{ id: a.id } as never} className="font-semibold underline">
              {a.reg}
            </Link>
            <span className="text-sm">{`${mine ? "you are flying it" : `${holder?.name || "someone"} is flying it`}${where}`}</span>
            {live && <span className={TONE_PILL[phaseTone(live.flight?.phase)]}>{phaseLabel(live.flight?.phase, live.position?.on_ground)}</span>}
            {live && (live.crew ?? []).length > 0 && <Crew crew={live.crew!} compact />}
            {seat && <span className="pill pill-ok">{`you are aboard, ${crewRoleLabel(seat.role, seat.pilot_seat)}`}</span>}
            <Link to={"/airframes/$id" as never} params={{ id: a.id } as never} className="btn btn-sm ml-auto">
              Watch the flight
            </Link>
          </div>
        );
      })}
    </section>
  );
}

export { isStale };
