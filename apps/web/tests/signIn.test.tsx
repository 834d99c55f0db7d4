import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { SignIn, signInAddressOf } from "../src/components/SignIn";
import { createHost, HostContext } from "../src/host/adapter";
import { fakeBridge } from "./support/bridge";

const ADDRESS = "http://127.0.0.1:8417/api/v1/auth/discord/start?client=companion&code_challenge=Qx-9_aZ";

function renderUnderHost(loginStart: () => unknown) {
  const bridge = fakeBridge({ login_start: loginStart });
  const host = createHost(bridge);
  const Wrap = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={new QueryClient()}>
      <HostContext.Provider value={host}>{children}</HostContext.Provider>
    </QueryClientProvider>
  );
  render(<SignIn next="/" />, { wrapper: Wrap });
  return bridge;
}

describe("HostSignIn", () => {
  afterEach(cleanup);

  it("shows the whole address and the paste field at once when the browser did not open", async () => {
    renderUnderHost(() => {
      throw `cannot open the browser: cannot open ${ADDRESS}: Operation not supported`;
    });
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Discord" }));
    const shown = await screen.findByDisplayValue(ADDRESS);
    expect(shown).toHaveProperty("readOnly", true);
    expect(screen.getByLabelText("Link the browser ended on")).toBeTruthy();
    // The way on is the address: no red sentence that repeats it as a failure.
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["takes the address", true, "Copied"],
    ["refuses it", false, "The clipboard is not reachable here: select the address and copy it."],
  ])("copies the address by hand when the clipboard %s", async (_, takes, says) => {
    let written = "";
    const writeText = async (text: string) => {
      if (!takes) throw new Error("denied");
      written = text;
    };
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderUnderHost(() => {
      throw `cannot open the browser: cannot open ${ADDRESS}: Operation not supported`;
    });
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Discord" }));
    fireEvent.click(await screen.findByRole("button", { name: "Copy the address" }));
    expect(await screen.findByText(says)).toBeTruthy();
    expect(written).toBe(takes ? ADDRESS : "");
  });

  it("keeps the paste field hidden after a refusal that names no address", async () => {
    renderUnderHost(() => {
      throw "cannot open the browser: no opener";
    });
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Discord" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("cannot open the browser: no opener"));
    expect(screen.queryByLabelText("Link the browser ended on")).toBeNull();
  });

  it("shows the paste field without an address once the browser opened", async () => {
    renderUnderHost(() => ADDRESS);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Discord" }));
    expect(await screen.findByLabelText("Link the browser ended on")).toBeTruthy();
    expect(screen.queryByDisplayValue(ADDRESS)).toBeNull();
  });
});

describe("signInAddressOf", () => {
  it.each([
    [`cannot open the browser: cannot open ${ADDRESS}: Operation not supported`, ADDRESS],
    [`cannot open the browser: cannot open ${ADDRESS}: the desktop portal refused it`, ADDRESS],
    [`see ${ADDRESS}`, ADDRESS],
    ["cannot open the browser: no opener", null],
  ])("%s", (sentence, want) => {
    expect(signInAddressOf(sentence)).toBe(want);
  });
});
