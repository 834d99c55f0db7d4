// The room of a map of pins, the same while its code loads and once it is drawn, and the card of an
// airframe's place around it.
import type { ReactNode } from "react";

export const MAP_HEIGHTS = { "20rem": "h-[20rem]", "24rem": "h-[24rem]" } as const;
export type MapHeight = keyof typeof MAP_HEIGHTS;

export const mapBox = (height: MapHeight) => `relative w-full overflow-hidden rounded-lg ${MAP_HEIGHTS[height]}`;

export function MapWaiting({ height }: { height: MapHeight }) {
  return <div className={`${mapBox(height)} bg-paper-3`} data-testid="map-waiting" />;
}

/** The card of where one airframe is: flying, or standing where the last return left it. */
export function PlaceCard({ flying, line, stale = false, children }: { flying: boolean; line: string; stale?: boolean; children: ReactNode }) {
  const title = flying ? "Where it is now" : "Where it stands";
  return (
    <section className="card" aria-label={title}>
      <h2 className="font-semibold">{title}</h2>
      <p className={`text-sm ${stale ? "tone-warn" : "muted"}`}>{line}</p>
      <div className="mt-2 grid gap-3 lg:grid-cols-[1fr_18rem]">{children}</div>
    </section>
  );
}

export const PARKED_LINE = "from the last return";

/** The airframe's card while its map's code loads: the room of the parked card when the last return placed it. */
export function PlaceRoom({ position }: { position?: { lat?: number | null; lon?: number | null } | null }) {
  if (typeof position?.lat !== "number" || typeof position?.lon !== "number") return null;
  return (
    <PlaceCard flying={false} line={PARKED_LINE}>
      <MapWaiting height="24rem" />
    </PlaceCard>
  );
}
