// The maps of the aircraft where they are now: every aircraft at its place, the flying ones moved
// on between two publications of their position; the fleet's map and the map of one airframe.
import { useQuery } from "@tanstack/react-query";
import type { AirframeSummary, LeaseSummary } from "@tdw/api-client";
import { useState } from "react";
import { queries } from "../../api";
import { leaseStatus } from "../../lib/format";
import {
  advance, ahead, countingTime, FLYING_COLOUR, heardAtOf, heardLine, isStale, LIVE_REFRESH_MS, PARKED_COLOUR, phaseLabel, pinsOf, whereFlying, YOURS_COLOUR,
  type LiveHeld, type Pin,
} from "../../lib/live";
import { MapFrame } from "../maps/MapFrame";
import { MapCard, Plane } from "../maps/markers";
import { AltitudeLegend, bringClose, ColourTrail, FitBounds, Line, PanTo } from "../maps/pieces";
import { useFrameMap } from "../maps/context";
import { FlightCard, useLives, useTick } from "./FlightsNow";

interface Placed {
  pin: Pin;
  at: { lat: number; lon: number };
  position: Pin["position"];
  live: LiveHeld | undefined;
  heardAt: number | null;
}

function PinOnMap({ placed, now, open, onToggle, onSelect }: { placed: Placed; now: number; open: boolean; onToggle: () => void; onSelect?: (id: string) => void }) {
  const map = useFrameMap();
  const { pin, at, position, live, heardAt } = placed;
  const trail = live?.trail ?? [];
  const hdg = position?.hdg_deg ?? pin.hdg ?? 0;
  const fill = pin.flying ? FLYING_COLOUR : pin.yours ? YOURS_COLOUR : PARKED_COLOUR;
  const last = trail[trail.length - 1];
  const title = pin.name ? `${pin.reg} · ${pin.name}` : pin.reg;
  const where = pin.flying && position ? (position.on_ground ? phaseLabel(live?.flight?.phase, true) : `${phaseLabel(live?.flight?.phase, false)}: ${pin.where}`) : pin.where;
  return (
    <>
      {trail.length > 1 && (
        <ColourTrail
          points={[...trail.map((p) => ({ lat: p.lat, lon: p.lon, alt_ft: p.alt_ft, on_ground: p.on_ground ?? false })), { ...at, alt_ft: last!.alt_ft, on_ground: last!.on_ground ?? false }]}
          weight={2.5}
          opacity={0.9}
        />
      )}
      {pin.airborne && position && <Line points={[at, ahead({ ...position, ...at }, 3)]} color={FLYING_COLOUR} weight={1.5} opacity={0.5} dashed casing={false} />}
      <Plane
        at={at}
        hdg={hdg}
        fill={fill}
        title={pin.reg}
        pulse={pin.flying && live ? (live.seq ?? null) : null}
        onClick={() => {
          if (!open && map) bringClose(map, at);
          onToggle();
          if (pin.flying) onSelect?.(pin.id);
        }}
      />
      {open && (
        <MapCard at={at} title={title} onClose={onToggle}>
          <p>
            {where}
            {pin.flying && heardAt !== null && <span className={isStale(heardAt, now) ? "tone-warn" : "muted"}>{`, ${heardLine(heardAt, now)}`}</span>}
          </p>
          <p className="text-xs muted">{pin.status}</p>
          <a href={`/airframes/${encodeURIComponent(pin.id)}`} className="underline">
            {pin.flying ? "Watch the flight" : "Open the airframe"}
          </a>
        </MapCard>
      )}
    </>
  );
}

const HEIGHTS = { "20rem": "h-[20rem]", "24rem": "h-[24rem]" } as const;

export function LiveMap({ pins, live, follow, onSelect, height = "20rem" }: { pins: readonly Pin[]; live: Record<string, LiveHeld | undefined>; follow?: string | null; onSelect?: (id: string) => void; height?: keyof typeof HEIGHTS }) {
  const now = useTick(pins.some((p) => p.flying));
  const [open, setOpen] = useState<string | null>(null);
  const placed: Placed[] = pins.map((pin) => {
    const answer = live[pin.id];
    const position = answer?.position ?? pin.position;
    const at = pin.flying && position ? advance(position, countingTime(answer, now), now) : { lat: pin.lat, lon: pin.lon };
    return { pin, at: { lat: at.lat, lon: at.lon }, position: position ?? null, live: pin.flying ? answer : undefined, heardAt: pin.flying && answer ? heardAtOf(answer, now) : null };
  });
  const first = placed[0]?.at;
  const fitKey = pins.map((p) => `${p.id}:${p.flying ? "live" : "parked"}`).join(",");
  const followed = placed.find((p) => p.pin.id === follow);
  return (
    <MapFrame className={`relative w-full overflow-hidden rounded-lg ${HEIGHTS[height]}`} center={first ?? { lat: 48, lon: 8 }} zoom={first ? 6 : 4}>
      <FitBounds points={placed.map((p) => p.at)} fitKey={fitKey} />
      {followed && <PanTo at={followed.at} />}
      {placed.map((p) => (
        <PinOnMap key={p.pin.id} placed={p} now={now} open={open === p.pin.id} onToggle={() => setOpen(open === p.pin.id ? null : p.pin.id)} onSelect={onSelect} />
      ))}
      {placed.some((p) => (p.live?.trail ?? []).length > 1) && <AltitudeLegend />}
    </MapFrame>
  );
}

export function FleetMap({ items, meId }: { items: readonly AirframeSummary[]; meId: string | null }) {
  const [filter, setFilter] = useState<"all" | "yours" | "others">("all");
  const [followed, setFollowed] = useState<string | null>(null);
  const all = pinsOf(items, meId, Date.now());
  const pins = all.filter((p) => filter === "all" || (filter === "yours") === p.yours);
  const lives = useLives(items.filter((a) => pins.some((p) => p.id === a.id && p.flying)));
  const flying = pins.filter((p) => p.flying);
  const carded = flying.find((p) => p.id === followed) ?? (flying.length === 1 ? flying[0] : undefined);
  const cardLive = carded ? lives[carded.id] : undefined;
  const holder = carded ? items.find((a) => a.id === carded.id)?.lease?.holder?.name : undefined;
  return (
    <section className="card" aria-label="Where they are">
      <div className="card-head flex-wrap gap-2">
        <h2 className="font-semibold">Where they are</h2>
        <span className="text-sm muted">{`${pins.filter((p) => p.airborne).length} in the air now`}</span>
        <span className="ml-auto flex flex-wrap items-center gap-2">
          {flying.length > 0 && (
            <select className="input" aria-label="Follow" value={followed ?? ""} onChange={(e) => setFollowed(e.target.value || null)}>
              <option value="">Follow nobody</option>
              {flying.map((p) => (
                <option key={p.id} value={p.id}>{`Follow ${p.reg}`}</option>
              ))}
            </select>
          )}
          <span className="segs" role="radiogroup" aria-label="Whose">
            {(["all", "yours", "others"] as const).map((f) => (
              <button key={f} type="button" role="radio" aria-checked={filter === f} className={filter === f ? "seg seg-active" : "seg"} onClick={() => setFilter(f)}>
                {f === "all" ? "All" : f === "yours" ? "Yours" : "Others'"}
              </button>
            ))}
          </span>
        </span>
      </div>
      {pins.length === 0 ? (
        <p className="mt-2 text-sm muted">Nothing to place yet: an airframe shows here once a returned state says where it stands.</p>
      ) : (
        <div className="mt-2 grid gap-3 lg:grid-cols-[1fr_18rem]">
          <LiveMap pins={pins} live={lives} follow={followed} onSelect={setFollowed} />
          {carded && cardLive && <FlightCard reg={carded.reg} pilot={holder ?? null} live={cardLive} heardAt={heardAtOf(cardLive, Date.now())} />}
        </div>
      )}
      <ul className="sr-only">
        {pins.map((p) => (
          <li key={p.id}>{`${p.reg}: ${p.airborne ? "in the air, " : ""}${p.where}`}</li>
        ))}
      </ul>
    </section>
  );
}

interface AirframeLike {
  id: string;
  identity: { reg: string };
  name?: string;
  lease?: (LeaseSummary & { flying?: boolean; holder?: { name?: string; handle?: string } }) | null;
}

export function AirframeMap({ airframe, ledgerPosition }: { airframe: AirframeLike; ledgerPosition?: { lat?: number | null; lon?: number | null; hdg_deg?: number | null } | null }) {
  const booked = Boolean(airframe.lease);
  const liveQuery = useQuery({ ...queries.live(airframe.id), enabled: booked, refetchInterval: LIVE_REFRESH_MS });
  const answer = booked && liveQuery.data ? ({ ...liveQuery.data, received_at: liveQuery.dataUpdatedAt } as LiveHeld) : undefined;
  const flying = Boolean(airframe.lease?.flying) || (booked && answer !== undefined);
  const position = flying ? (answer?.position ?? null) : null;
  const heardAt = flying && answer ? heardAtOf(answer, Date.now()) : null;
  const now = useTick(heardAt !== null);
  const parked = typeof ledgerPosition?.lat === "number" && typeof ledgerPosition?.lon === "number" ? ledgerPosition : null;
  const status = leaseStatus(airframe.lease ? { ...airframe.lease, flying } : null, now).label;
  const common = { id: airframe.id, reg: airframe.identity.reg, name: airframe.name || null, yours: false, status };
  let pin: Pin | null = null;
  if (position) pin = { ...common, lat: position.lat, lon: position.lon, flying: true, airborne: !position.on_ground, where: whereFlying(position), position, hdg: null };
  else if (parked) pin = { ...common, lat: parked.lat!, lon: parked.lon!, flying: false, airborne: false, where: "where it stands", position: null, hdg: typeof parked.hdg_deg === "number" ? parked.hdg_deg : null };
  if (!pin) return null;
  const holder = airframe.lease?.holder?.name || airframe.lease?.holder?.handle || "";
  const stale = heardAt !== null && isStale(heardAt, now);
  return (
    <section className="card" aria-label={pin.flying ? "Where it is now" : "Where it stands"}>
      <h2 className="font-semibold">{pin.flying ? "Where it is now" : "Where it stands"}</h2>
      <p className={`text-sm ${stale ? "tone-warn" : "muted"}`}>
        {pin.flying ? `${holder} is flying it: ${pin.where}${heardAt !== null ? `, ${heardLine(heardAt, now)}` : ""}` : "from the last return"}
      </p>
      <div className="mt-2 grid gap-3 lg:grid-cols-[1fr_18rem]">
        <LiveMap pins={[pin]} live={answer ? { [pin.id]: answer } : {}} follow={pin.flying ? pin.id : null} height="24rem" />
        {pin.flying && answer && <FlightCard reg={pin.reg} pilot={airframe.lease?.holder?.name ?? null} live={answer} heardAt={heardAt} now={now} />}
      </div>
    </section>
  );
}
