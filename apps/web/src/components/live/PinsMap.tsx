// The map of pins itself: every aircraft at its place, the flying ones moved on between two
// publications of their position. Loaded apart from the cards around it, with the map's library.
import { useState } from "react";
import {
  advance, ahead, countingTime, FLYING_COLOUR, heardAtOf, heardLine, isStale, PARKED_COLOUR, phaseLabel, YOURS_COLOUR,
  type LiveHeld, type Pin,
} from "../../lib/live";
import { MapFrame } from "../maps/MapFrame";
import { MapCard, Plane } from "../maps/markers";
import { AltitudeLegend, bringClose, ColourTrail, FitBounds, Line, PanTo } from "../maps/pieces";
import { useFrameMap } from "../maps/context";
import { useTick } from "./FlightsNow";
import { mapBox, type MapHeight } from "./mapRoom";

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

export default function PinsMap({ pins, live, follow, onSelect, height = "20rem" }: { pins: readonly Pin[]; live: Record<string, LiveHeld | undefined>; follow?: string | null; onSelect?: (id: string) => void; height?: MapHeight }) {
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
    <MapFrame className={mapBox(height)} center={first ?? { lat: 48, lon: 8 }} zoom={first ? 6 : 4}>
      <FitBounds points={placed.map((p) => p.at)} fitKey={fitKey} />
      {followed && <PanTo at={followed.at} />}
      {placed.map((p) => (
        <PinOnMap key={p.pin.id} placed={p} now={now} open={open === p.pin.id} onToggle={() => setOpen(open === p.pin.id ? null : p.pin.id)} onSelect={onSelect} />
      ))}
      {placed.some((p) => (p.live?.trail ?? []).length > 1) && <AltitudeLegend />}
    </MapFrame>
  );
}

