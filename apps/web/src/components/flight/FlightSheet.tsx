// The sheet of one sector, read only: each entry of the technical log written against the flight.
import type { TechLogEntry } from "@tdw/api-client";
import { formatDateTime } from "../../lib/format";
import { Chip } from "../parts";

export function FlightSheet({ entries }: { entries: readonly TechLogEntry[] }) {
  return (
    <div className="card" data-testid="flight-sheet">
      <h3 className="font-semibold">The sheet of this sector</h3>
      {entries.length === 0 ? (
        <p className="mt-2 text-sm muted">Nothing was written against this flight.</p>
      ) : (
        <ul className="mt-2 grid gap-2">
          {entries.map((e) => (
            <li key={e.id} className="text-sm">
              <span className="muted tnum">{formatDateTime(e.at)}</span> <Chip tone={e.state === "closed" ? "ok" : "warn"}>{e.state ?? "open"}</Chip>{" "}
              <span>{e.text}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
