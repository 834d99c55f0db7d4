// What the pages tell the pilot when nothing watches X-Plane for a booking held here, and notices
// that end once what they report no longer holds.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { configureApi, queries } from "../src/api";
import { AfterReturn } from "../src/components/AfterReturn";
import { OnThisPc, useLocalActions } from "../src/components/OnThisPc";
import { SessionCard } from "../src/components/pc/SessionCard";
import { createHost, HostContext } from "../src/host/adapter";
import { HostEventsProvider } from "../src/host/events";
import { localClock } from "../src/host/lines";
import type { AppInfo, SessionView, StatusRow } from "../src/host/types";
import { unwatchedLine } from "../src/lib/localActions";
import { APP_INFO, fakeBridge, type FakeBridge } from "./support/bridge";
import { fakeFetch, json, type Sent } from "./support/fetch";

afterEach(cleanup);

// The booking runs out in 40 minutes.
const EXPIRES = new Date(Math.floor(Date.now() / 60_000) * 60_000 + 40 * 60_000).toISOString();
const ME = { id: "u-me", handle: "dana", name: "Dana Me" };
const KIM = { id: "u-kim", handle: "kim", name: "Kim Lee" };

function heldRow(over: Partial<StatusRow> = {}, platformLease: unknown = { holder: ME, expires_at: EXPIRES, flying: true }): StatusRow {
  return {
    uuid: "HS-A", reg: "N650DM", msn: 6123, livery: "Default", index: 0, classification: "shared_with_me", is_parked: true,
    cl650_version: "1.8.2", flights: 3, error: null, on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
    platform: { id: "af-dm", name: "Delta Mike", unlisted_at: null, lease: platformLease, slot: null },
    local: {
      platform_id: "af-dm", reg: "N650DM", platform_name: "Delta Mike", flown_seq: 1, last_checkin_seq: 1, installed: { seq: 4 }, condition: null,
      lease: { id: "l-1", token: 1, acquired_at: "2026-12-17T22:00:00Z", expires_at: EXPIRES, max_until: "2026-12-18T10:00:00Z", base_version_id: null },
    },
    ...over,
  } as unknown as StatusRow;
}

/** The page's providers under the window: the query client, the program's bridge, its events and a router. */
function show(node: () => ReactNode, bridge: FakeBridge, client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } })) {
  const host = createHost(bridge);
  const root = createRootRoute({
    component: () => (
      <HostContext.Provider value={host}>
        <HostEventsProvider>{node()}</HostEventsProvider>
      </HostContext.Provider>
    ),
  });
  // Any page the notices lead to.
  const anywhere = createRoute({ getParentRoute: () => root, path: "$", component: () => null });
  const router = createRouter({ routeTree: root.addChildren([anywhere]), history: createMemoryHistory() });
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router as never} />
    </QueryClientProvider>,
  );
  return client;
}

function Card({ row }: { row: StatusRow }) {
  const actions = useLocalActions();
  return <OnThisPc row={row} actions={actions} meId={ME.id} signedIn />;
}

const info = (session: SessionView | null = null): AppInfo => ({ ...APP_INFO, session }) as unknown as AppInfo;

describe("a booking held here that no session serves", () => {
  const runsOut = localClock(EXPIRES, Date.now());

  it.each([
    ["nothing runs", null, { button: "Start the watch again" }, `The app is not watching X-Plane for N650DM: nothing renews the booking, which runs out at ${runsOut}, and nothing uploads the aircraft when you close X-Plane. Press Start the watch again.`],
    ["another airframe is flown", { hs_uuid: "HS-B", reg: "N651EC", watch: false }, { button: "Start the watch again" }, `The app is not watching X-Plane for N650DM: nothing renews the booking, which runs out at ${runsOut}, and nothing uploads the aircraft when you close X-Plane. Stop the session of N651EC on This PC, then press Start the watch again.`],
    ["a flight is watched, on This PC", { hs_uuid: "HS-B", reg: "N651EC", watch: true }, { where: " on its page" }, `The app is not watching X-Plane for N650DM: nothing renews the booking, which runs out at ${runsOut}, and nothing uploads the aircraft when you close X-Plane. Stop watching N651EC on This PC, then press Start the watch again on its page.`],
  ] as const)("is said in words when %s", (_name, session, options, line) => {
    expect(unwatchedLine(heldRow(), session, Date.now(), options)).toBe(line);
  });

  it("says when a lapsed booking ran out", () => {
    const later = Date.parse(EXPIRES) + 60_000;
    expect(unwatchedLine(heldRow(), null, later)).toContain(`nothing renews the booking, which ran out at ${localClock(EXPIRES, later)},`);
  });

  it("is not said while its session runs, nor without a booking held here", () => {
    expect(unwatchedLine(heldRow(), { hs_uuid: "HS-A", reg: "N650DM", watch: false }, Date.now())).toBeNull();
    expect(unwatchedLine(heldRow({ local: { ...heldRow().local!, lease: null } } as never), null, Date.now())).toBeNull();
  });

  it("the card says so with the time the booking runs out and the button, though the platform says flying", async () => {
    const bridge = fakeBridge({ app_info: () => info() });
    show(() => <Card row={heldRow()} />, bridge);
    const alert = await screen.findByTestId("on-this-pc-unwatched");
    expect(alert.textContent).toBe(unwatchedLine(heldRow(), null, Date.now(), { button: "Start the watch again" }));
    expect(alert.textContent).toContain(`runs out at ${runsOut}`);
    expect(screen.getByRole("button", { name: "Start the watch again" })).toBeTruthy();
  });

  it("the card says nothing of it while the session serves the airframe", async () => {
    const bridge = fakeBridge({ app_info: () => info({ hs_uuid: "HS-A", reg: "N650DM", watch: false }) });
    show(() => <Card row={heldRow()} />, bridge);
    await screen.findByText("session running");
    expect(screen.queryByTestId("on-this-pc-unwatched")).toBeNull();
  });

  it("This PC says so in place of nothing running, with the way to the airframe", async () => {
    const bridge = fakeBridge({ app_info: () => info(), status: () => [heldRow()] });
    show(() => <SessionCard info={info()} />, bridge);
    const said = await screen.findByTestId("session-unwatched");
    expect(said.textContent).toBe(`${unwatchedLine(heldRow(), null, Date.now(), { where: " on its page" })} Open N650DM`);
    expect(screen.getByRole("link", { name: "Open N650DM" }).getAttribute("href")).toBe("/airframes/af-dm");
    expect(screen.queryByTestId("session-none")).toBeNull();
  });

  it("This PC says nothing runs when nothing is held here", async () => {
    const bridge = fakeBridge({ app_info: () => info(), status: () => [heldRow({ local: { ...heldRow().local!, lease: null } } as never)] });
    show(() => <SessionCard info={info()} />, bridge);
    await screen.findByTestId("session-none");
    await act(async () => {});
    expect(screen.queryByTestId("session-unwatched")).toBeNull();
  });
});

describe("the card's note of a cancelled booking", () => {
  let setRow: (row: StatusRow) => void = () => undefined;
  function Changing({ first }: { first: StatusRow }) {
    const [row, set] = useState(first);
    setRow = set;
    return <Card row={row} />;
  }
  const free = heldRow({ local: { ...heldRow().local!, lease: null } } as never, null);

  it("ends once the header shows another pilot's booking, and stays ended when it is free again", async () => {
    const bridge = fakeBridge({ app_info: () => info(), release: () => ({ state: "released" }) });
    show(() => <Changing first={heldRow({}, { holder: ME, expires_at: EXPIRES, flying: false })} />, bridge);
    fireEvent.click(await screen.findByRole("button", { name: "Cancel the booking" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, cancel the booking" }));
    expect((await screen.findByTestId("on-this-pc-note")).textContent).toBe("Booking cancelled: the aircraft is available again");
    act(() => setRow(free));
    expect(screen.getByTestId("on-this-pc-note")).toBeTruthy();
    // Kim books it on the other PC, and the next poll says so.
    act(() => setRow(heldRow({ local: { ...heldRow().local!, lease: null } } as never, { holder: KIM, expires_at: EXPIRES, flying: true })));
    expect(screen.queryByTestId("on-this-pc-note")).toBeNull();
    act(() => setRow(free));
    expect(screen.queryByTestId("on-this-pc-note")).toBeNull();
  });
});

describe("the note after a return", () => {
  const done = { kind: "done", hs_uuid: "HS-A", summary: "Returned N650DM: entry 7", outcome: { entry: 7, flights_added: 0, flights_attributed: 0, recordings_read: 0, files: 12, still_yours: false } };
  let lastPilot = ME;
  const platform = (req: Sent) => {
    const path = new URL(req.url).pathname;
    if (path === "/api/v1/me") return json(200, { user: ME });
    if (path === "/api/v1/airframes/af-dm") return json(200, { id: "af-dm", ledger: { last_pilot: lastPilot } });
    return json(404, { error: { code: "not_found", message: "not here" } });
  };

  async function returned() {
    lastPilot = ME;
    fakeFetch(platform);
    configureApi({ baseUrl: "http://127.0.0.1:9", bearer: "t", client: null });
    const bridge = fakeBridge({ app_info: () => info(), status: () => [heldRow()] });
    const client = show(() => <AfterReturn />, bridge);
    await waitFor(() => expect(client.getQueryData(queries.me().queryKey)).toBeTruthy());
    await waitFor(() => expect(bridge.handlers.get("session")?.size).toBe(1));
    act(() => bridge.emit("session", done));
    await screen.findByText("N650DM returned and everything was sent");
    return client;
  }

  it("ends when the pilot signs out, and does not come back with the next sign-in", async () => {
    const client = await returned();
    await act(async () => client.setQueryData(queries.me().queryKey, null));
    await waitFor(() => expect(screen.queryByTestId("after-return-done")).toBeNull());
    await act(async () => client.setQueryData(queries.me().queryKey, { user: ME } as never));
    await act(async () => {});
    expect(screen.queryByTestId("after-return-done")).toBeNull();
  });

  it("stops offering the handover once another pilot has returned the aircraft", async () => {
    const client = await returned();
    await screen.findByTestId("handover-call");
    // Kim booked it, flew and returned it: the platform's record names Kim as the last pilot.
    lastPilot = KIM;
    await act(() => client.invalidateQueries({ queryKey: ["airframe", "af-dm"] }));
    await waitFor(() => expect(screen.queryByTestId("handover-call")).toBeNull());
    expect(screen.getByText("N650DM returned and everything was sent")).toBeTruthy();
  });
});
