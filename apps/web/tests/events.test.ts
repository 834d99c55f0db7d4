import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { createHost } from "../src/host/adapter";
import { EMPTY_EVENTS, hostEventsReducer, subscribeHostEvents, type HostEvents } from "../src/host/events";
import type { SessionMessage, TransferMessage } from "../src/host/types";
import { APP_INFO, fakeBridge } from "./support/bridge";
import { fakeFetch } from "./support/fetch";

const event = (n: number): SessionMessage => ({ kind: "event", hs_uuid: "u", event: { type: "heartbeat", data: { n } } });
const transfer = (hs_uuid: string, done: number, total: number): TransferMessage => ({
  hs_uuid, what: "package", direction: "download", done, total,
});

describe("the events' state", () => {
  it("keeps the last 300 session messages and numbers every one", () => {
    let state: HostEvents = EMPTY_EVENTS;
    for (let n = 1; n <= 301; n++) state = hostEventsReducer(state, { type: "session", message: event(n) });
    expect(state.session).toHaveLength(300);
    expect(state.session[0]).toEqual(event(2));
    expect(state.latest).toEqual({ seq: 301, message: event(301) });
  });

  it("keeps one transfer per airframe and drops it once complete", () => {
    const steps: [TransferMessage, string[]][] = [
      [transfer("a", 1, 10), ["a"]],
      [transfer("companion", 5, 100), ["a", "companion"]],
      [transfer("b", 0, 0), ["a", "companion"]],
      [transfer("a", 4, 10), ["a", "companion"]],
      [transfer("a", 10, 10), ["companion"]],
      [transfer("companion", 120, 100), []],
    ];
    let state = EMPTY_EVENTS;
    for (const [message, keys] of steps) {
      state = hostEventsReducer(state, { type: "transfer", message });
      expect(Object.keys(state.transfers).sort()).toEqual(keys);
    }
  });

  it("a sign-in error stays until the next sign-in", () => {
    let state = hostEventsReducer(EMPTY_EVENTS, { type: "login-error", text: "the code expired" });
    state = hostEventsReducer(state, { type: "session", message: event(1) });
    expect(state.loginError).toBe("the code expired");
    expect(hostEventsReducer(state, { type: "login" }).loginError).toBeNull();
  });
});

describe("the subscriptions", () => {
  function setup() {
    const bridge = fakeBridge({ app_info: () => APP_INFO, session_token: () => "tok" });
    const host = createHost(bridge);
    const queryClient = new QueryClient();
    const invalidate = vi.spyOn(queryClient, "invalidateQueries");
    const actions: unknown[] = [];
    const end = subscribeHostEvents(host, queryClient, (a) => actions.push(a));
    return { bridge, invalidate, actions, end };
  }

  it.each([
    ["started", true], ["watch_started", true], ["done", true], ["failed", true], ["stopped", true],
    ["event", false], ["watch", false],
  ])("a session message of kind %s refreshes the host and airframe keys: %s", async (kind, refreshes) => {
    const { bridge, invalidate, actions } = setup();
    await vi.waitFor(() => expect(bridge.handlers.get("session")?.size).toBe(1));
    bridge.emit("session", { kind, hs_uuid: "u" });
    expect(actions).toHaveLength(1);
    expect(invalidate.mock.calls.map((c) => c[0])).toEqual(
      refreshes ? [{ queryKey: ["host"] }, { queryKey: ["airframe"] }, { queryKey: ["airframes"] }] : [],
    );
  });

  it("a sign-in re-reads the program's session, then refreshes every query", async () => {
    fakeFetch();
    const { bridge, invalidate, actions } = setup();
    await vi.waitFor(() => expect(bridge.handlers.get("login")?.size).toBe(1));
    bridge.emit("login", { id: "1", handle: "ana" });
    expect(actions).toEqual([{ type: "login" }]);
    await vi.waitFor(() => expect(invalidate).toHaveBeenCalledWith());
    expect(bridge.calls.map((c) => c.command).sort()).toEqual(["app_info", "session_token"]);
  });

  it("ends every subscription, also one whose set-up completes after the end", async () => {
    const bridge = fakeBridge();
    let release: (() => void) | undefined;
    const late = new Promise<void>((resolve) => (release = resolve));
    const listen = bridge.listen;
    bridge.listen = vi.fn(async (channel, handler) => {
      if (channel === "transfer") await late;
      return listen(channel, handler);
    });
    const actions: unknown[] = [];
    const end = subscribeHostEvents(createHost(bridge), new QueryClient(), (a) => actions.push(a));
    await vi.waitFor(() => expect(bridge.handlers.get("session")?.size).toBe(1));
    end();
    release!();
    await vi.waitFor(() => expect(bridge.handlers.get("transfer")?.size ?? 0).toBe(0));
    await new Promise((r) => setTimeout(r, 0));
    for (const channel of ["session", "login", "login-error", "transfer"] as const) {
      expect(bridge.handlers.get(channel)?.size ?? 0).toBe(0);
    }
    bridge.emit("transfer", transfer("a", 1, 2));
    expect(actions).toEqual([]);
  });
});
