// The pages left alone: the one clock renders a time again when its text changes, and only the part
// that prints it. A page whose times all read in minutes commits about once a minute, and the page
// itself (each of its chips) not at all.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AirframeSummary } from "@tdw/api-client";
import { configureApi } from "../src/api";
import { LeaseBadge } from "../src/components/airframe/Frame";
import { FleetDesk } from "../src/components/FleetDesk";
import { FleetTable } from "../src/components/FleetTable";
import { Route as OverviewRoute } from "../src/routes/airframes.$id.index";
import { fakeFetch, json, type Sent } from "./support/fetch";

const counted = vi.hoisted(() => ({ chips: 0 }));
vi.mock("../src/components/parts", async (original) => {
  const parts = await original<typeof import("../src/components/parts")>();
  return {
    ...parts,
    // A chip renders when the part that holds it does: its count is the page's own renders.
    Chip: (props: Parameters<typeof parts.Chip>[0]) => {
      counted.chips += 1;
      return parts.Chip(props);
    },
  };
});

// The flying dot steps with the bar's clock, in its commits (liveDot.test.tsx): here it stands
// still, so that what is counted is the page's own times.
vi.mock("../src/components/LiveDot", () => ({ LiveDot: () => <span className="live-dot" aria-hidden="true" /> }));

// Half a minute past a whole minute: every "… min ago" on the page turns once in the next minute.
const NOW = Date.parse("2026-12-17T20:34:30Z");
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();
const ahead = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString();

const KIM = { id: "m-other", handle: "kim", name: "Kim Lee", display_name: "" };
const ME = { id: "m-demo", handle: "demo", name: "Demo Pilot", display_name: "" };

const summary = {
  id: "af-demo", hs_uuid: "0123456789abcdef01234567", reg: "N650DM", msn: 6123, livery: "", cl650_version: "1.8.2", name: "Demo CL650",
  visibility: "public", join_policy: "open", owner: ME, members: 2, total_hours: 2524.8, cycles: 600, your_role: "owner",
  last_landing: { icao: "KBOS", utc: ago(60 * 24) }, updated_at: ago(3),
  location: { icao: "LSZH", name: "Zurich", lat: 47.458, lon: 8.555, at: Math.floor(NOW / 1000) - 3 * 3600, continent: "EU" },
  lease: { holder: KIM, acquired_at: ago(50), expires_at: ahead(600), flying: true },
};

const condition = { windshield_bugs: 0, exterior_dirt: 0.3, cabin_dirt: 0.1, level_windshield: 0, level_exterior: 2, level_cabin: 1, windshield_dust: 0, windshield_spots: 0, windshield_streaks: 0, windshield_fixed: 0, exterior_weathering: 0, cockpit_grime: 0, level_cockpit: 0, cockpit: [], details: true, profile: "standard" };

const detail = {
  id: "af-demo", identity: { hs_uuid: "0123456789abcdef01234567", reg: "N650DM", msn: 6123, selcal: "AB-CD", livery: "", cl650_version: "1.8.2" },
  name: "Demo CL650", description: "", visibility: "public", join_policy: "open", owner: ME,
  policy: { max_lease_hours: 12, require_parked: true, allow_version_change: false, show_members: false, condition_profile: "realistic" },
  discord_webhook: false, photo_url: null, your_role: "owner", location: summary.location, members: [{ id: "m-demo", role: "owner" }, { id: "m-other", role: "pilot" }],
  lease: {
    id: "lease-1", airframe_id: "af-demo", holder: KIM, state: "active", acquired_at: ago(50), expires_at: ahead(600), max_until: ahead(600),
    last_heartbeat: ago(2), heartbeat_seconds: 60, condition, flying: true, preflight_at: ago(45), preflight_note: null,
  },
  ledger: { total_hours: 2524.8, cycles: 600, hard_landings: 0, door_cycles: 0, events: 0, distinct_pilots: 2, versions: 3, cl650_version: "1.8.2", last_landing: { icao: "KBOS", utc: ago(60 * 24) }, condition },
  updated_at: ago(2),
};

const flights = {
  items: [
    { id: "f-2", takeoff_utc: ago(60 * 24), landing_utc: ago(60 * 22), takeoff_icao: "LSZH", landing_icao: "EDDF", enroute_min: 61, fuel_used_lb: 2480, pilot: "Demo Pilot", has_track: false, exceedances: 0, landing_severity: "soft", crew: [] },
  ],
  total: 1,
};

function platform(req: Sent): Response {
  const path = new URL(req.url).pathname;
  const answers: Record<string, unknown> = {
    "/api/v1/me": { user: ME },
    "/api/v1/airframes": { items: [summary], total: 1 },
    "/api/v1/airframes/af-demo": detail,
    "/api/v1/airframes/af-demo/flights": flights,
    "/api/v1/airframes/af-demo/events": { items: [{ id: "e-1", created_at: ago(90), type: "version.committed", actor: "Demo Pilot", payload: { seq: 3 } }], total: 1 },
    "/api/v1/airframes/af-demo/cockpit": { key: "KEY-123", host: { name: "Kim Lee" }, note: "", updated_at: ago(20) },
    "/api/v1/me/notifications": { items: [{ id: "n-1", type: "lease", created_at: ago(12), title: "Kim Lee booked N650DM", body: "", link: "/airframes/af-demo", read_at: null }], unread: 1 },
    "/api/v1/transfers": { items: [] },
  };
  return path in answers ? json(200, answers[path]) : json(404, { error: { code: "not_found", message: "not here" } });
}

function show(page: () => ReactNode, path = "/") {
  const root = createRootRoute({ component: Outlet });
  const home = createRoute({ getParentRoute: () => root, path: "/", component: page });
  const airframe = createRoute({ getParentRoute: () => root, path: "airframes/$id", component: Outlet });
  const overview = createRoute({ getParentRoute: () => airframe, path: "/", component: OverviewRoute.options.component! });
  const router = createRouter({ routeTree: root.addChildren([home, airframe.addChildren([overview])]), history: createMemoryHistory({ initialEntries: [path] }) });
  const commits = { count: 0 };
  render(
    <Profiler id="page" onRender={() => (commits.count += 1)}>
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } })}>
        <RouterProvider router={router as never} />
      </QueryClientProvider>
    </Profiler>,
  );
  return commits;
}

/** The renders of one idle minute: commits of the whole tree, and of the page's own parts. */
async function idleMinute(commits: { count: number }) {
  // The answers arrive and settle first (the query client's own timers are real ones).
  await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
  commits.count = 0;
  counted.chips = 0;
  for (let s = 0; s < 60; s++) act(() => vi.advanceTimersByTime(1000));
  return { commits: commits.count, pageRenders: counted.chips };
}

beforeEach(() => {
  // The pages' clock and the time they read; the query client keeps its real timeouts.
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
  fakeFetch(platform);
  configureApi({ baseUrl: "http://127.0.0.1:9", bearer: "t", client: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("an idle page in one minute", () => {
  it("the fleet's table: its times turn once, the table is not drawn again", async () => {
    const commits = show(() => <FleetTable items={[summary as unknown as AirframeSummary]} />);
    await screen.findByText("Kim Lee, 50 min ago");
    const minute = await idleMinute(commits);
    expect(screen.getByText("Kim Lee, 51 min ago")).toBeTruthy();
    expect(minute.pageRenders).toBe(0);
    expect(minute.commits).toBeLessThanOrEqual(2);
  });

  it("the fleet's desk, with its activity and table", async () => {
    const commits = show(() => <FleetDesk me={{ user: ME } as never} />);
    await screen.findByText("Kim Lee, 50 min ago");
    await screen.findByText("12 min ago");
    const minute = await idleMinute(commits);
    expect(screen.getByText("13 min ago")).toBeTruthy();
    expect(minute.pageRenders).toBe(0);
    expect(minute.commits).toBeLessThanOrEqual(2);
  });

  it("the frame's booking badge", async () => {
    const commits = show(() => <LeaseBadge lease={{ holder: KIM, acquired_at: ago(50), flying: true }} />);
    await screen.findByText("Booked, flying by Kim Lee, 50 min ago");
    const minute = await idleMinute(commits);
    expect(screen.getByText("Booked, flying by Kim Lee, 51 min ago")).toBeTruthy();
    expect(minute.commits).toBeLessThanOrEqual(1);
  });

  it("the airframe's overview, with the shared cockpit", async () => {
    const commits = show(() => null, "/airframes/af-demo");
    await screen.findByText("booked 50 min ago");
    await screen.findByText("shared 20 min ago");
    const minute = await idleMinute(commits);
    expect([screen.getByText("booked 51 min ago"), screen.getByText("shared 21 min ago")]).toBeTruthy();
    expect(minute.pageRenders).toBe(0);
    expect(minute.commits).toBeLessThanOrEqual(2);
  });
});
