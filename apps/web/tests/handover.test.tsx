import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { configureApi } from "../src/api";
import { HandoverForm } from "../src/components/FlightSteps";
import { fakeFetch, json } from "./support/fetch";

afterEach(cleanup);
// The client takes the fetch of the moment it is made: made after each test's fake.
const point = () => configureApi({ baseUrl: "http://127.0.0.1:9", bearer: "t", client: null });

function Wrap({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>{children}</QueryClientProvider>;
}

describe("HandoverForm", () => {
  it.each([
    ["  ab  ", true],
    [" abc ", false],
  ])("a text of %j is disabled: %s", (text, disabled) => {
    fakeFetch();
    point();
    render(<HandoverForm id="af-1" reg="N650KE" />, { wrapper: Wrap });
    fireEvent.change(screen.getByRole("textbox"), { target: { value: text } });
    expect((screen.getByRole("button", { name: "Write the handover" }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("sends the trimmed text to the airframe's path, folds, and opens again without the nothing button", async () => {
    const { sent } = fakeFetch(() => new Response(null, { status: 204 }));
    point();
    render(<HandoverForm id="af/1" reg="N650KE" />, { wrapper: Wrap });
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "  chocks in  " } });
    fireEvent.click(screen.getByRole("button", { name: "Write the handover" }));
    await screen.findByText("Handover written for the next pilot.");
    expect(sent.map((s) => [s.method, new URL(s.url).pathname, s.body])).toEqual([["POST", "/api/v1/airframes/af%2F1/handover", '{"text":"chocks in"}']]);
    fireEvent.click(screen.getByRole("button", { name: "Write more" }));
    expect(screen.queryByRole("button", { name: "Nothing to hand over" })).toBeNull();
  });

  it("keeps the text and shows the refusal", async () => {
    fakeFetch(() => json(403, { error: { code: "forbidden", message: "only the last pilot writes the handover" } }));
    point();
    render(<HandoverForm id="af-1" />, { wrapper: Wrap });
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "left it wet" } });
    fireEvent.click(screen.getByRole("button", { name: "Write the handover" }));
    await screen.findByText("only the last pilot writes the handover");
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("left it wet");
    await waitFor(() => expect(screen.getByText("Handover, for the next pilot")).toBeTruthy());
  });
});
