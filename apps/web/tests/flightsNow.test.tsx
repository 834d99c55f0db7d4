// The flight card, the crew and the strip of the flights now.
import { act, cleanup, render, screen } from "@testing-library/react";
import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { Crew, FlightCard, LiveNow } from "../src/components/live/FlightsNow";

function inRouter(node: ReactNode) {
  const router = createRouter({ routeTree: createRootRoute({ component: () => <>{node}</> }), history: createMemoryHistory() });
  return render(<RouterProvider router={router as never} />);
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const position = { lat: 50, lon: 8, alt_ft: 12345.6, gs_kt: 301.4, hdg_deg: 89.6, on_ground: false };

describe("FlightCard", () => {
  it("says nothing without a position", () => {
    const { container } = render(<FlightCard reg="N650KE" live={{}} />);
    expect(container.textContent).toBe("");
  });
  it("shows the figures, level flight and a stale hearing in the warning colour", () => {
    vi.useFakeTimers({ now: 3_725_000 + 1_000_000 });
    render(
      <FlightCard
        reg="N650KE"
        pilot="Kim"
        live={{ position, flight: { phase: "cruising", heard_s: 3, airborne_since: 1000, vs_fpm: 0.4, from_icao: "EDDF", from_name: "Frankfurt", flown_nm: 123.45 } }}
        heardAt={0}
      />,
    );
    const card = screen.getByTestId("flight-card");
    expect(card.textContent).toContain("Kim is flying it");
    expect(card.textContent).toContain("EDDF · Frankfurt");
    expect(card.textContent).toContain("12,346 ft");
    expect(card.textContent).toContain("level");
    expect(card.textContent).toContain("123.5 nm");
    expect(card.textContent).toContain("1 h 18 min");
    expect(screen.getByText("1 h 18 min ago").className).toContain("tone-warn");
  });
  it("counts the time since the aircraft was heard, every second, wherever it is placed", () => {
    vi.useFakeTimers({ now: 50_000 });
    render(<FlightCard reg="N650KE" live={{ position, flight: { phase: "cruising", heard_s: 0 } }} heardAt={45_000} />);
    expect(screen.getByTestId("flight-card").textContent).toContain("5 s ago");
    act(() => vi.advanceTimersByTime(6_000));
    expect(screen.getByTestId("flight-card").textContent).toContain("11 s ago");
  });
  it("without a flight block: no field known, nothing flown, not yet airborne, last heard unknown", () => {
    render(<FlightCard reg="N650KE" live={{ position }} />);
    const card = screen.getByTestId("flight-card");
    expect(card.textContent).toContain("flying");
    expect(card.textContent).toContain("no field known");
    expect(card.textContent).toContain("Flown—");
    expect(card.textContent).toContain("not yet");
  });
});

describe("Crew", () => {
  it("a private pilot shows a question mark and says so; the host is flying from their PC", () => {
    render(
      <Crew
        crew={[
          { user: { id: "u1", handle: "kestrel", name: "Kim Estrel" }, guest: false, role: 2, pilot_seat: 0, zone: 0, seen_s: 0 },
          { guest: true, role: 1, pilot_seat: 1, zone: 0, seen_s: 0 },
        ]}
      />,
    );
    expect(screen.getByText("Shared cockpit · 2 aboard")).toBeTruthy();
    expect(screen.getByTitle("Kim Estrel: captain in the left seat, flying it from their PC").textContent).toBe("KE");
    expect(screen.getByTitle("A pilot who keeps their name private: pilot in the right seat").textContent).toBe("?");
  });
});

describe("LiveNow", () => {
  const lease = { acquired_at: "2026-12-15T10:00:00Z", expires_at: "2026-12-15T14:00:00Z", flying: true };
  const owner = { id: "o", handle: "o" };
  it("names someone when the holder has no name, says no position yet without an answer, and offers the watch", async () => {
    inRouter(<LiveNow items={[{ id: "a", hs_uuid: "x", reg: "N1", msn: 1, visibility: "public", join_policy: "open", owner, updated_at: "", lease: { ...lease, holder: { id: "h", handle: "h" } } }]} lives={{}} meId="me" />);
    const strip = await screen.findByRole("region", { name: "Being flown now" });
    expect(strip.textContent).toContain("someone is flying it, no position yet");
    expect(screen.getByRole("link", { name: "Watch the flight" })).toBeTruthy();
  });
  it("nothing when nobody flies", () => {
    const { container } = render(<LiveNow items={[]} lives={{}} meId="me" />);
    expect(container.textContent).toBe("");
  });
});
