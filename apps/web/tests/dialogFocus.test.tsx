import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { configureApi } from "../src/api";
import { ShareAnAirframe } from "../src/components/airframe/ShareDialog";
import { CancelQuestion } from "../src/components/CancelQuestion";
import { createHost, HostContext } from "../src/host/adapter";
import { APP_INFO, fakeBridge } from "./support/bridge";
import { fakeFetch, json } from "./support/fetch";

afterEach(cleanup);

function Asking() {
  const [asking, setAsking] = useState(false);
  const [said, setSaid] = useState("");
  return (
    <div>
      <button type="button">before</button>
      <button type="button" onClick={() => setAsking(true)}>Cancel the booking</button>
      {asking && (
        <CancelQuestion
          text="Cancel N650KE?"
          keepLabel="Keep the booking"
          onKeep={() => setAsking(false)}
          onCancel={() => {
            setAsking(false);
            setSaid("cancelled");
          }}
        />
      )}
      <button type="button">after</button>
      <p>{said}</p>
    </div>
  );
}

const active = () => document.activeElement as HTMLElement | null;

describe("a dialog's focus", () => {
  it("moves into the question, goes round at its edges, and Escape keeps the booking and gives the focus back", () => {
    render(<Asking />);
    const opener = screen.getByRole("button", { name: "Cancel the booking" });
    opener.focus();
    fireEvent.click(opener);
    const keep = screen.getByRole("button", { name: "Keep the booking" });
    const yes = screen.getByRole("button", { name: "Yes, cancel the booking" });
    expect(active()).toBe(keep);
    // The last control's Tab comes round to the first, the first one's Shift+Tab to the last.
    yes.focus();
    fireEvent.keyDown(yes, { key: "Tab" });
    expect(active()).toBe(keep);
    fireEvent.keyDown(keep, { key: "Tab", shiftKey: true });
    expect(active()).toBe(yes);
    // A focus that got out (the page's body) comes back in with Tab.
    act(() => yes.blur());
    fireEvent.keyDown(document.body, { key: "Tab" });
    expect(active()).toBe(keep);
    fireEvent.keyDown(keep, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.queryByText("cancelled")).toBeNull();
    expect(active()).toBe(opener);
  });
});

const ONLY_HERE = {
  uuid: "99999999aaaaaaaabbbbbbbb", reg: "N659NW", msn: 6309, livery: "", index: 3, classification: "personal", is_parked: true,
  cl650_version: "1.8.2", flights: 7, platform: null, local: null, error: null, on_machine: true, changed_since_install: false,
  pending_outbox: 0, local_conflicts: 0,
};
const OUTCOME = { id: "af-kilo", reg: "N659NW", name: null, visibility: "unlisted", join_policy: "invite", files: null, files_not_up: "X-Plane was open" };

function sharing() {
  const bridge = fakeBridge({ app_info: () => ({ ...APP_INFO, api_url: "https://corvane.test/" }), status: () => [ONLY_HERE], publish: () => OUTCOME });
  const host = createHost(bridge);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  const wrap = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <HostContext.Provider value={host}>{children}</HostContext.Provider>
    </QueryClientProvider>
  );
  configureApi({ baseUrl: "http://127.0.0.1:9", bearer: "t", client: null });
  return { bridge, wrap };
}

async function openShare() {
  const list = await screen.findByRole("button", { name: "Share an airframe" });
  await waitFor(() => expect((list as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(list);
  const candidate = screen.getByRole("button", { name: "N659NW · MSN 6309 · Default livery · 7 flights" });
  candidate.focus();
  fireEvent.click(candidate);
  return list;
}

describe("the share dialog", () => {
  it("takes the focus when it opens in place of its button, and Escape gives it back to that button", async () => {
    fakeFetch();
    const { wrap } = sharing();
    render(<ShareAnAirframe />, { wrapper: wrap });
    await openShare();
    const dialog = screen.getByRole("dialog", { name: "Share N659NW" });
    expect(active()).toBe(screen.getByLabelText("Name shown to the pilots (optional)"));
    fireEvent.keyDown(active()!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(dialog.isConnected).toBe(false);
    expect(active()).toBe(screen.getByRole("button", { name: "Share an airframe" }));
  });

  it("after a published airframe whose link failed, goes on to the link step and asks again for the link alone", async () => {
    let mints = 0;
    const { sent } = fakeFetch(() => {
      mints += 1;
      return mints === 1
        ? json(503, { error: { code: "unavailable", message: "the platform is busy, try again" } })
        : json(201, { code: "abc123" });
    });
    const { bridge, wrap } = sharing();
    render(<ShareAnAirframe />, { wrapper: wrap });
    await openShare();
    fireEvent.click(screen.getByRole("button", { name: "Share" }));
    const done = await screen.findByRole("region", { name: "N659NW is shared" });
    expect(screen.getByTestId("share-error").textContent).toBe("the platform is busy, try again");
    expect(screen.getByTestId("share-files").textContent).toBe("Its files are not up yet: X-Plane was open");
    expect(screen.queryByRole("button", { name: "Share" })).toBeNull();
    // The new step has the focus: its first control.
    expect(done.contains(active())).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Try the link again" }));
    await waitFor(() => expect(screen.getByTestId("share-link").textContent).toBe("https://corvane.test/invites/abc123"));
    expect(screen.queryByTestId("share-error")).toBeNull();
    // The retry's button went with its answer: the focus is on the new link's control.
    expect(active()).toBe(screen.getByRole("button", { name: "Copy link" }));
    expect(bridge.calls.filter((c) => c.command === "publish")).toHaveLength(1);
    expect(sent.map((s) => [s.method, new URL(s.url).pathname])).toEqual([
      ["POST", "/api/v1/airframes/af-kilo/invites"],
      ["POST", "/api/v1/airframes/af-kilo/invites"],
    ]);
  });

  it("a refused publish stays on the first step and publishes on the next press", async () => {
    fakeFetch(() => json(201, { code: "abc123" }));
    const { bridge, wrap } = sharing();
    let refuse = true;
    bridge.answers.set("publish", () => {
      if (refuse) throw "X-Plane is open: close it to share N659NW";
      return OUTCOME;
    });
    render(<ShareAnAirframe />, { wrapper: wrap });
    await openShare();
    fireEvent.click(screen.getByRole("button", { name: "Share" }));
    await waitFor(() => expect(screen.getByTestId("share-error").textContent).toBe("X-Plane is open: close it to share N659NW"));
    refuse = false;
    fireEvent.click(screen.getByRole("button", { name: "Share" }));
    await waitFor(() => expect(screen.getByTestId("share-link").textContent).toBe("https://corvane.test/invites/abc123"));
    expect(bridge.calls.filter((c) => c.command === "publish")).toHaveLength(2);
  });
});
