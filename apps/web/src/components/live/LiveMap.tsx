// The maps of the aircraft where they are now: every aircraft at its place, the flying ones moved
// on between two publications of their position; the fleet's map and the map of one airframe.
import { useQuery } from "@tanstack/react-query";
import type { AirframeSummary, LeaseSummary } from "@tdw/api-client";
import { lazy, Suspense, useState, type ComponentProps } from "react";
import { queries } from "../../api";
import { leaseStatus } from "../../lib/format";
import { heardAtOf, heardLine, isStale, LIVE_REFRESH_MS, pinsOf, whereFlying, type LiveHeld, type Pin } from "../../lib/live";
import { FlightCard, useLives, useTick } from "./FlightsNow";
import { MapWaiting, PARKED_LINE, PlaceCard } from "./mapRoom";

// The map's library is loaded once the cards around it are drawn; its box holds the room meanwhile.
const PinsMap = lazy(() => import("./PinsMap"));

function LiveMap(props: ComponentProps<typeof PinsMap>) {
  return (
    <Suspense fallback={<MapWaiting height={props.height ?? "20rem"} />}>
      <PinsMap {...props} />
    </Suspense>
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
    <PlaceCard flying={pin.flying} stale={stale} line={pin.flying ? `${holder} is flying it: ${pin.where}${heardAt !== null ? `, ${heardLine(heardAt, now)}` : ""}` : PARKED_LINE}>
      <LiveMap pins={[pin]} live={answer ? { [pin.id]: answer } : {}} follow={pin.flying ? pin.id : null} height="24rem" />
      {pin.flying && answer && <FlightCard reg={pin.reg} pilot={airframe.lease?.holder?.name ?? null} live={answer} heardAt={heardAt} />}
    </PlaceCard>
  );
}
