// A touchdown summed up in one table cell.
import type { Flight } from "@tdw/api-client";
import { figure, landingTone } from "../../lib/format";
import { Chip } from "../parts";

export function LandingCell({ flight }: { flight: Pick<Flight, "has_track" | "landing_severity" | "landing_g" | "landing_vs_fpm"> }) {
  if (!flight.landing_severity) return <span className="muted">{flight.has_track ? "no touchdown" : "not recorded"}</span>;
  const figures = typeof flight.landing_g === "number" && typeof flight.landing_vs_fpm === "number";
  return (
    <span className="inline-flex flex-wrap items-center gap-1">
      <Chip tone={landingTone(flight.landing_severity)}>{flight.landing_severity}</Chip>
      {figures && <span className="text-xs muted tnum">{`${figure(flight.landing_g, 2)} g, ${figure(flight.landing_vs_fpm)} ft/min`}</span>}
    </span>
  );
}
