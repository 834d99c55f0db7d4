import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { createHost, HostContext, type Host } from "../src/host/adapter";
import { EMPTY_EVENTS, HostEventsProvider, useHostEvents } from "../src/host/events";
import { usePlatform, useReleaseLink } from "../src/host/platform";
import { APP_INFO, fakeBridge, type FakeBridge } from "./support/bridge";

afterEach(cleanup);

function wrapper(host: Host | null) {
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return ({ children }: { children: ReactNode }) => (
    <HostContext.Provider value={host}>
      <QueryClientProvider client={queryClient}>
        <HostEventsProvider>{children}</HostEventsProvider>
      </QueryClientProvider>
    </HostContext.Provider>
  );
}

describe("HostEventsProvider", () => {
  it("in a browser stays empty and asks nothing", () => {
    const { result } = renderHook(() => useHostEvents(), { wrapper: wrapper(null) });
    expect(result.current).toBe(EMPTY_EVENTS);
  });

  it("under the host shows each event to its readers and ends its subscriptions on unmount", async () => {
    const bridge: FakeBridge = fakeBridge();
    const { result, unmount } = renderHook(() => useHostEvents(), { wrapper: wrapper(createHost(bridge)) });
    await waitFor(() => expect(bridge.handlers.get("transfer")?.size).toBe(1));
    act(() => {
      bridge.emit("login-error", "the sign-in code expired");
      bridge.emit("session", { kind: "started", hs_uuid: "u", reg: "C-GTDW" });
      bridge.emit("transfer", { hs_uuid: "u", what: "package", direction: "download", done: 5, total: 10 });
    });
    expect(result.current.loginError).toBe("the sign-in code expired");
    expect(result.current.latest).toEqual({ seq: 1, message: { kind: "started", hs_uuid: "u", reg: "C-GTDW" } });
    expect(Object.keys(result.current.transfers)).toEqual(["u"]);
    unmount();
    for (const set of bridge.handlers.values()) expect(set.size).toBe(0);
  });
});

describe("useReleaseLink and usePlatform", () => {
  it("in a browser the link stays relative to the site", () => {
    const { result } = renderHook(() => useReleaseLink("plugin.zip"), { wrapper: wrapper(null) });
    expect(result.current).toBe("/releases/latest/plugin.zip");
  });

  it("under the host the link goes to the program's platform once its info is read", async () => {
    const bridge = fakeBridge({ app_info: () => ({ ...APP_INFO, api_url: "https://platform.example/" }) });
    const { result } = renderHook(() => useReleaseLink("companion.deb", "beta"), { wrapper: wrapper(createHost(bridge)) });
    expect(result.current).toBe(`${window.location.origin}/releases/beta/companion.deb`);
    await waitFor(() => expect(result.current).toBe("https://platform.example/releases/beta/companion.deb"));
  });

  it("the first render says windows on every system, then the system found", () => {
    Object.defineProperty(navigator, "userAgent", { value: "Mozilla/5.0 (X11; Linux x86_64)", configurable: true });
    const seen: string[] = [];
    function Probe() {
      seen.push(usePlatform());
      return null;
    }
    render(<Probe />);
    expect(seen[0]).toBe("windows");
    expect(seen.at(-1)).toBe("linux");
  });
});
