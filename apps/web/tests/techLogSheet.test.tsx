// The sheet of one sector: its facts, its numbered defects, the fuel line, the maintenance lines
// and the crew's box.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import type { TechLogEntry } from "@tdw/api-client";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { configureApi } from "../src/api";
import { TechLogSheet, type SheetFlight } from "../src/components/TechLog";
import { sheetDefects, sheetFuelLine } from "../src/lib/flight";
import { fakeFetch, json } from "./support/fetch";

afterEach(cleanup);

function Wrap({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>{children}</QueryClientProvider>;
}

const FLIGHT: SheetFlight = {
  takeoff_icao: "EDDF",
  landing_icao: "",
  takeoff_utc: "2026-12-15T08:00:00Z",
  landing_utc: "2026-12-15T09:35:00Z",
  enroute_min: 95,
  pilot: "Kim Pilot",
  fuel_takeoff_lb: 10000,
  fuel_used_lb: 4000,
  crew: [],
};

const entry = (over: Partial<TechLogEntry>): TechLogEntry => ({ id: "e", kind: "crew_defect", state: "open", severity: "warning", component: "ice_protection", at: "2026-12-15T09:40:00Z", text: "x", ...over });

function sheet(items: TechLogEntry[] | null, props: Partial<Parameters<typeof TechLogSheet>[0]> = {}) {
  const { sent } = fakeFetch(() => (items === null ? json(500, { error: { code: "down", message: "the platform is down" } }) : json(200, { items })));
  configureApi({ baseUrl: "http://127.0.0.1:9", bearer: "t", client: null });
  render(<TechLogSheet id="af-1" flightId="fl-9" flight={FLIGHT} reg="N650KE" {...props} />, { wrapper: Wrap });
  return sent;
}

describe("TechLogSheet", () => {
  it("reads this sector's sheet and lists its facts, numbered defects and maintenance lines", async () => {
    const sent = sheet([
      entry({ id: "b", at: "2026-12-15T09:40:00Z", text: "Left windshield heat slow", pilot: { id: "u1", name: "Kim" } }),
      entry({ id: "a", at: "2026-12-15T09:40:00Z", kind: "hard_landing", severity: "inspection", component: "landing_gear", text: "Hard landing 1.9 g" }),
      entry({ id: "c", at: "2026-12-15T09:00:00Z", kind: "crew_observation", severity: "note", component: "cabin", text: "Coffee maker warm" }),
      entry({ id: "f", kind: "fuel_uplift", figures: { added_kg: 1200.4 } }),
      entry({ id: "g", kind: "fuel_uplift", figures: { added_kg: "lots" } }),
      entry({ id: "j", kind: "job", state: "closed", figures: { action: "wash_exterior" }, closed_by: "Olga", at: "2026-12-15T10:00:00Z" }),
      entry({ id: "o", kind: "oil_uplift", text: "Oil 0.5 qt engine 1", at: "2026-12-15T10:05:00Z" }),
    ]);
    const defects = await screen.findByTestId("sheet-defects");
    expect(new URL(sent[0]!.url).search).toBe("?limit=200&flight_id=fl-9");
    expect(screen.getByRole("heading", { name: "Aircraft technical log" })).toBeTruthy();
    expect(screen.getByText("Sheet of this sector")).toBeTruthy();
    const facts = screen.getByTestId("sheet-facts").textContent;
    expect(facts).toContain("RegistrationN650KE");
    expect(facts).toContain("SectorEDDF to ----");
    expect(facts).toContain("Off blocks, on blocks15 Dec 2026, 08:00 UTC, 15 Dec 2026, 09:35 UTC (1:35)");
    expect(facts).toContain("CrewKim Pilot");
    expect(facts).toContain("Fuel4,536 kg at departure, 1,200 kg uplifted, 2,722 kg on arrival");
    const rows = [...defects.querySelectorAll("tbody tr")].map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent));
    // By time, then by id: the two written at the same instant are numbered by their ids.
    expect(rows).toEqual([
      ["1", "notecrewcabinCoffee maker warm", "open"],
      ["2", "inspection duelanding gearHard landing 1.9 g", "open: a job closes it"],
      ["3", "warningcrewice protectionLeft windshield heat slowreported by Kim", "open"],
    ]);
    expect([...screen.getByTestId("sheet-maintenance").querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "Exterior wash by Olga, 15 Dec 2026, 10:00 UTC",
      "Oil 0.5 qt engine 1, 15 Dec 2026, 10:05 UTC",
    ]);
    expect(screen.queryByTestId("sheet-write")).toBeNull();
  });

  it("says Nil and that nothing was judged for a sector without entries, with the crew's box when the reader may write", async () => {
    sheet([], { canWrite: true });
    expect((await screen.findByTestId("sheet-nil")).textContent).toBe(
      "Nil. Nothing was judged on this flight (it may be from before the judgement began, or without a recording).",
    );
    expect(screen.getByTestId("sheet-facts").textContent).toContain("Fuel4,536 kg at departure, no uplift recorded, 2,722 kg on arrival");
    expect(screen.getByRole("region", { name: "Write on the sheet" }).querySelector("textarea[data-sheet-entry]")).toBeTruthy();
    expect(screen.queryByTestId("sheet-maintenance")).toBeNull();
  });

  it("a failed read reads as a sheet with nothing on it", async () => {
    sheet(null);
    await waitFor(() => expect(screen.getByTestId("sheet-nil").textContent).toMatch(/^Nil\. Nothing was judged/));
    expect(screen.getByTestId("sheet-facts").textContent).toContain("no uplift recorded");
  });

  it("only maintenance lines: Nil without the note", async () => {
    sheet([entry({ id: "o", kind: "oil_uplift", text: "Oil" })]);
    expect((await screen.findByTestId("sheet-nil")).textContent).toBe("Nil.");
  });
});

describe("the sheet's fuel line and order", () => {
  it.each([
    ["no figures, no uplift", [], undefined, undefined, "no uplift recorded"],
    ["uplifts alone", [{ kind: "fuel_uplift", figures: { added_kg: 500 } }, { kind: "fuel_uplift", figures: { added_kg: 700.6 } }], null, 100, "1,201 kg uplifted"],
    ["more burnt than aboard", [], 1000, 3000, "454 kg at departure, no uplift recorded, 0 kg on arrival"],
  ])("%s", (_name, entries, takeoff, used, line) => {
    expect(sheetFuelLine(entries as TechLogEntry[], takeoff, used)).toBe(line);
  });

  it("leaves out the maintenance and fuel lines", () => {
    const kinds = sheetDefects([entry({ id: "1", kind: "job" }), entry({ id: "2", kind: "fuel_uplift" }), entry({ id: "3", kind: "oil_uplift" }), entry({ id: "4", kind: "handover" })]);
    expect(kinds.map((e) => e.id)).toEqual(["4"]);
  });
});
