import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ComponentType, ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHost, HostContext } from "../src/host/adapter";
import { fileFolder } from "../src/lib/thisPc";
import * as report from "../src/lib/report";
import { Route as LogRoute } from "../src/routes/pc.log";
import { Route as ReturnsRoute } from "../src/routes/pc.returns";
import { APP_INFO, fakeBridge, type FakeBridge } from "./support/bridge";

let reported: report.Report[];
beforeEach(() => {
  reported = [];
  vi.spyOn(report, "reportError").mockImplementation((r) => {
    reported.push(r);
    return true;
  });
});
afterEach(cleanup);

const REFUSED = "only the companion home and the airframes folder can be opened";

function show(Page: ComponentType, bridge: FakeBridge) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  const host = createHost(bridge);
  const wrap = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <HostContext.Provider value={host}>{children}</HostContext.Provider>
    </QueryClientProvider>
  );
  return render(<Page />, { wrapper: wrap });
}

const opened = (bridge: FakeBridge) => bridge.calls.filter((c) => c.command === "open_path").map((c) => c.args);

describe("a file's folder", () => {
  it.each([
    ["/home/pilot/.local/share/Tandemwing/logs/companion.log", "/home/pilot/.local/share/Tandemwing/logs", "companion.log"],
    ["/diag.zip", "/", "diag.zip"],
    ["C:\\Users\\p\\diag.zip", "C:\\Users\\p", "diag.zip"],
    ["C:\\diag.zip", "C:\\", "diag.zip"],
  ])("%s is in %s", (path, folder, name) => {
    expect(fileFolder(path)).toEqual({ folder, name });
  });
});

describe("the log page's Show file", () => {
  const Log = LogRoute.options.component as ComponentType;

  it("opens the log's folder, since the program opens folders only, and names it on the page", async () => {
    const bridge = fakeBridge({ app_info: () => APP_INFO, logs_tail: () => [] });
    show(Log, bridge);
    const button = await screen.findByRole("button", { name: "Show file" });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button);
    const line = await screen.findByTestId("shown-folder");
    expect(line.textContent).toBe("Opened the folder /home/pilot/.local/share/Tandemwing/logs, where companion.log is.");
    expect(opened(bridge)).toEqual([{ path: "/home/pilot/.local/share/Tandemwing/logs" }]);
  });

  it("shows a refusal of the diagnostics' Show file beside it, and reports it", async () => {
    const bridge = fakeBridge({
      app_info: () => APP_INFO,
      logs_tail: () => [],
      export_diagnostics: () => "/home/pilot/diag/corvane-diagnostics.zip",
      open_path: () => {
        throw REFUSED;
      },
    });
    show(Log, bridge);
    fireEvent.click(await screen.findByRole("button", { name: "Export diagnostics" }));
    const notice = await screen.findByText(/^Diagnostics written to/);
    fireEvent.click(within(notice).getByRole("button", { name: "Show file" }));
    await waitFor(() => expect(within(notice).getByRole("alert").textContent).toBe(REFUSED));
    expect(opened(bridge)).toEqual([{ path: "/home/pilot/diag" }]);
    expect(reported).toEqual([{ code: "shown", message: REFUSED }]);
    expect(screen.queryByTestId("shown-folder")).toBeNull();
  });
});

describe("the returns waiting's Show folder", () => {
  it("shows the program's refusal on the entry", async () => {
    const row = { path: "/home/pilot/.local/share/Tandemwing/outbox/e1", id: "e1", hs_uuid: "u", reg: "N650KE", platform_id: "af-kilo",
      created_at: "2026-12-14T21:00:00Z", attempts: 0, last_error: null, files: 12, bytes: 2048, uploaded: false, conflict: null };
    const bridge = fakeBridge({
      outbox: () => ({ pending: [row], conflicts: [] }),
      open_path: () => {
        throw REFUSED;
      },
    });
    show(ReturnsRoute.options.component as ComponentType, bridge);
    const entry = await screen.findByTestId("outbox-entry");
    fireEvent.click(within(entry).getByRole("button", { name: "Show folder" }));
    await waitFor(() => expect(within(entry).getByRole("alert").textContent).toBe(REFUSED));
    expect(opened(bridge)).toEqual([{ path: row.path }]);
  });
});

