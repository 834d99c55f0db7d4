// The logbook over the stand-in's 600 flights: its scopes, filters and pages, and the export.
import { readFile } from "node:fs/promises";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { checkRoute, startHarness, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

describe("/logbook", () => {
  it("signed out in a browser it asks to sign in", async () => {
    const opened = await harness.open("browser", "/logbook", { token: null });
    try {
      await opened.page.getByText("Sign in to continue.").waitFor();
      await checkRoute(opened, "logbook-signed-out");
    } finally {
      await opened.close();
    }
  });

  it("the fleet's 600 flights page by fifty, with the pilot filter sent and the page kept in the address", async () => {
    const opened = await harness.open("browser", "/logbook?scope=fleet&page=6");
    try {
      const { page } = opened;
      await page.getByTestId("logbook-table").waitFor();
      expect(await page.getByTestId("pager-line").innerText()).toBe("251–300 of 600 flights");
      const numbers = await page.getByRole("navigation", { name: "Pages of the logbook" }).locator("button, span[aria-hidden]").allInnerTexts();
      expect(numbers).toEqual(["Previous", "1", "…", "5", "6", "7", "…", "12", "Next"]);
      // The rows come in slices: all fifty are drawn, and no more.
      await page.getByTestId("logbook-table").locator("tbody tr").nth(49).waitFor();
      expect(await page.getByTestId("logbook-table").locator("tbody tr").count()).toBe(50);
      await checkRoute(opened, "logbook-browser");

      await page.getByRole("button", { name: "12" }).click();
      await page.getByText("551–600 of 600 flights").waitFor();
      expect(await page.getByRole("button", { name: "Next" }).isDisabled()).toBe(true);

      const asked = page.waitForRequest((r) => r.url().includes("/api/v1/flights?") && new URL(r.url()).searchParams.get("pilot") === "Olga");
      await page.getByPlaceholder("Pilot").fill("  Olga ");
      await page.getByPlaceholder("Pilot").press("Enter");
      await asked;
      await page.waitForURL((u) => u.searchParams.get("pilot") === "Olga" && !u.searchParams.has("page"));

      await page.getByRole("tab", { name: /My flights/ }).click();
      await page.waitForURL((u) => !u.searchParams.has("scope") && !u.searchParams.has("pilot") && !u.searchParams.has("page"));
      await page.getByTestId("pager-line").waitFor();

      await page.getByTestId("logbook-table").locator("tbody tr").first().locator("td").first().click();
      await page.waitForURL((u) => /^\/airframes\/[^/]+\/flights\/fl-\d+$/.test(u.pathname));
      expect(opened.errors).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("a page past the last moves to the last one", async () => {
    const opened = await harness.open("browser", "/logbook?scope=fleet&page=40");
    try {
      await opened.page.waitForURL((u) => u.searchParams.get("page") === "12");
      await opened.page.getByText("551–600 of 600 flights").waitFor();
    } finally {
      await opened.close();
    }
  });

  it("under the program's window exports the page shown as CSV", async () => {
    const opened = await harness.open("host", "/logbook?scope=fleet");
    try {
      const { page } = opened;
      await page.getByTestId("logbook-table").waitFor();
      await checkRoute(opened, "logbook-host");
      const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export CSV" }).click()]);
      expect(file.suggestedFilename()).toBe("logbook-fleet.csv");
      const text = await readFile((await file.path())!, "utf8");
      const lines = text.split("\n");
      expect(lines[0]).toBe("takeoff_utc,landing_utc,from,to,airframe,pilot,enroute_min,air_distance_nm,fuel_used_lb,landing,exceedances");
      expect(lines.length).toBe(52);
      expect(lines[1]).toMatch(/^2026-\d\d-\d\dT[\d:]+Z,[^,]+,EDDF,KBOS,N650KE,Kim Estrel,580,/);
      expect(text.endsWith("\n")).toBe(true);
    } finally {
      await opened.close();
    }
  });
});
