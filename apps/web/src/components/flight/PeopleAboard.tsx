// Who was aboard a flight, on one wrapping line.
import { peopleAboard, type FlightSeat } from "../../lib/format";

export function PeopleAboard({ pilot, crew }: { pilot: string | null | undefined; crew: readonly FlightSeat[] }) {
  const p = peopleAboard(pilot, crew);
  return (
    <div className="mt-2 flex flex-wrap items-center gap-2 text-sm" data-testid="aboard">
      <span className="kicker">Aboard</span>
      {p.flying !== null ? (
        <span className="pill pill-ok">{`Flying: ${p.flying}`}</span>
      ) : (
        <span className="pill pill-warn">Pilot not recorded: the flight comes from the airframe's history</span>
      )}
      {p.cockpit.length > 0 && <span className="pill">{`Also in the cockpit: ${p.cockpit.join("; ")}`}</span>}
      <span className="pill">{p.passengers.length > 0 ? `Passengers: ${p.passengers.join(", ")}` : p.reported ? "No passengers" : "Nobody else reported aboard"}</span>
    </div>
  );
}
