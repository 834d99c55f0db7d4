import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../src/api";
import { ErrorNote, errorMessage } from "../src/components/ErrorNote";
import { Avatar, ConditionBar, External, Tile, initials } from "../src/components/parts";
import { createHost, HostContext } from "../src/host/adapter";
import * as report from "../src/lib/report";
import { fakeBridge } from "./support/bridge";

let reported: report.Report[];
beforeEach(() => {
  reported = [];
  vi.spyOn(report, "reportError").mockImplementation((r) => {
    reported.push(r);
    return true;
  });
});
afterEach(cleanup);

describe("ErrorNote", () => {
  it.each([
    [new ApiError(401, { error: { code: "unauthenticated", message: "token expired" } }), "Sign in to continue.", []],
    [new ApiError(409, { error: { code: "lease_held", message: "someone flies it" } }), "someone flies it", [{ code: "lease_held", message: "someone flies it" }]],
    ["X-Plane is still running: close it first", "X-Plane is still running: close it first", [{ code: "shown", message: "X-Plane is still running: close it first" }]],
    [new TypeError("Failed to fetch"), "Failed to fetch", [{ code: "TypeError", message: "Failed to fetch" }]],
    ["   ", "Something went wrong.", [{ code: "shown", message: "Something went wrong." }]],
  ])("%o shows %s and reports %o", (error, text, reports) => {
    render(<ErrorNote error={error} className="mt-2" />);
    const note = screen.getByTestId("error");
    expect(note.textContent).toBe(text);
    expect(note.getAttribute("role")).toBe("alert");
    expect(note.className).toBe("alert mt-2");
    expect(reported).toEqual(reports);
  });

  it("marks an ApiError with its code, renders nothing without an error, and shows markup as text", () => {
    const { rerender, container } = render(<ErrorNote error={null} />);
    expect(container.innerHTML).toBe("");
    rerender(<ErrorNote error={new ApiError(422, { error: { code: "invalid", message: "<img src=x onerror=alert(1)>" } })} />);
    expect(screen.getByTestId("error").getAttribute("data-code")).toBe("invalid");
    expect(screen.getByTestId("error").querySelector("img")).toBeNull();
    expect(errorMessage(42)).toBe("Something went wrong.");
  });
});

describe("small parts", () => {
  it.each([
    [undefined, "Ana Maria Ruiz", "AM"],
    ["(e2e)", null, "E"],
    ["!!!", "", "?"],
    ["jan.de_vries", "  ", "JD"],
    ["x", "Łukasz żak", "ŁŻ"],
  ])("Avatar initials of handle %s and name %s are %s", (handle, name, letters) => {
    expect(initials(handle, name)).toBe(letters);
  });

  it("Avatar shows a picture when there is one", () => {
    const { container } = render(<Avatar handle="ana" picture="https://cdn.example/a.png" large />);
    expect(container.querySelector("img")?.className).toBe("avatar avatar-lg");
  });

  it.each([
    [0.5, 2, "50", "bar-fill", "50% · level 2 of 4"],
    [1.7, 4, "100", "bar-fill bar-fill-bad", "100% · level 4 of 4"],
    [-1, 3, "0", "bar-fill bar-fill-warn", "0% · level 3 of 4"],
  ])("ConditionBar of %s at level %s", (ratio, level, now, fill, text) => {
    const { container } = render(<ConditionBar label="Cabin" ratio={ratio} level={level} testId="cabin" />);
    const meter = screen.getByRole("meter", { name: "Cabin" });
    expect(meter.getAttribute("aria-valuenow")).toBe(now);
    expect(meter.firstElementChild?.className).toBe(fill);
    expect(container.textContent).toBe(text);
  });

  it("Tile puts its test id on the value", () => {
    render(<Tile label="Hours" value="12.5 h" tone="warn" testId="hours" />);
    expect(screen.getByTestId("hours-value").className).toBe("tile-value tone-warn");
  });
});

describe("External", () => {
  it("in a browser opens a new tab without a referrer", () => {
    render(<External href="https://example.org/a">site</External>);
    const link = screen.getByRole("link", { name: "site" });
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
  });

  it("under the host opens the address in the user's browser", async () => {
    const bridge = fakeBridge();
    render(
      <HostContext.Provider value={createHost(bridge)}>
        <External href="https://example.org/a">site</External>
      </HostContext.Provider>,
    );
    fireEvent.click(screen.getByRole("link", { name: "site" }));
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith("open_url", { url: "https://example.org/a" }));
  });

  it.each([
    ["the program's sentence", () => Promise.reject("the desktop has no program for web addresses"), "the desktop has no program for web addresses"],
    ["a refusal without a sentence", () => Promise.reject(""), "Something went wrong."],
  ])("under the host shows %s on the page when the program refuses, reports it, and clears it on the next click", async (_what, refuse, shown) => {
    const bridge = fakeBridge({ open_url: refuse });
    render(
      <HostContext.Provider value={createHost(bridge)}>
        <p>
          Read <External href="https://example.org/a">the notes</External> first.
        </p>
      </HostContext.Provider>,
    );
    const link = screen.getByRole("link", { name: "the notes" });
    fireEvent.click(link);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(shown);
    // It stands in the paragraph beside the link: a span, since a paragraph holds no block.
    expect(alert.tagName).toBe("SPAN");
    expect(alert.closest("p")).not.toBeNull();
    await vi.waitFor(() => expect(reported).toEqual([{ code: "shown", message: shown }]));
    bridge.answers.set("open_url", () => null);
    fireEvent.click(link);
    await vi.waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(bridge.calls.filter((c) => c.command === "open_url")).toHaveLength(2);
  });

  it("under the host leaves a mail address to the window's own link handling", () => {
    const bridge = fakeBridge();
    render(
      <HostContext.Provider value={createHost(bridge)}>
        <External href="mailto:pilot@example.org">write</External>
      </HostContext.Provider>,
    );
    const link = screen.getByRole("link", { name: "write" });
    expect(link.getAttribute("target")).toBe("_blank");
    // Not prevented by the page: the click reaches the window, which opens the desktop's mail
    // program (the test stops it there, after the page's own handler).
    let prevented: boolean | undefined;
    const last = (event: Event) => {
      prevented = event.defaultPrevented;
      event.preventDefault();
    };
    window.addEventListener("click", last);
    fireEvent.click(link);
    window.removeEventListener("click", last);
    expect(prevented).toBe(false);
    expect(bridge.invoke).not.toHaveBeenCalledWith("open_url", expect.anything());
  });

  it("makes no link of a script address", () => {
    render(<External href="javascript:alert(1)">click</External>);
    expect(screen.queryByRole("link")).toBeNull();
    expect(screen.getByText("click").tagName).toBe("SPAN");
  });
});
