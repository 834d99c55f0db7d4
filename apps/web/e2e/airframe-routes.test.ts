// Every airframe page in a browser, signed in, against the seeded airframes in each of their states.
// The same pages under the program's window and signed out have files of their own, so that the
// three run side by side.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { checkAirframeRoutes } from "./support/airframeRoutes";
import { AIRFRAME_SEED, heldRow } from "./support/airframeSeed";
import { checkRoute, startHarness, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

checkAirframeRoutes("browser", () => harness);

describe("the airframes' states", () => {
  it("free with versions, booked by another pilot, booked by me, in maintenance, unlisted", async () => {
    const opened = await harness.open("browser", "/airframes/af-echo");
    try {
      const { page } = opened;
      await page.getByTestId("now-card").waitFor();
      expect(await page.getByTestId("lease-badge").textContent()).toBe("Available");
      expect(await page.getByTestId("facts").textContent()).toBe(
        "Challenger 650 · MSN 6201 · Default livery · aircraft 1.8.2 · owned by you · at EDDF Frankfurt · 2 members",
      );
      expect(await page.getByTestId("maintenance-card").textContent()).toContain("Book the aircraft from the app to clean it.");

      await page.goto(`${harness.site}/airframes/af-delta`);
      await page.getByTestId("now-card").waitFor();
      expect(await page.getByTestId("lease-badge").textContent()).toMatch(/^Booked, flying by Olly Other/);
      expect(await page.getByTestId("maintenance-card").textContent()).toContain("Unavailable: Olly Other has the aircraft.");
      await page.getByRole("navigation", { name: "Sections" }).getByRole("link", { name: "History" }).click();
      await page.getByText("No return yet.").waitFor();

      await page.goto(`${harness.site}/airframes/af-mine`);
      await page.getByTestId("job-buttons").waitFor();
      expect(await page.getByTestId("facts").textContent()).toContain("at a field off the airports");

      await page.goto(`${harness.site}/airframes/af-shop`);
      await page.getByTestId("job-in-progress").waitFor();
      expect(await page.getByTestId("job-in-progress").textContent()).toMatch(/^Exterior wash by Kim Estrel, done in \d+ s\. The aircraft is not to be flown meanwhile\.$/);

      await page.goto(`${harness.site}/airframes/af-quiet`);
      await page.getByText("unlisted", { exact: true }).waitFor();
      await page.getByRole("navigation", { name: "Sections" }).getByRole("link", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Put it back on Corvane" }).waitFor();
      await checkRoute(opened, "airframe-states");
    } finally {
      await opened.close();
    }
  });

  it("the marketplace lists what the pilot may join, and with the box ticked the ones they are part of", async () => {
    const opened = await harness.open("browser", "/airframes/?continent=oc");
    try {
      const { page } = opened;
      await page.getByTestId("fleet-table").waitFor();
      expect(await page.getByLabel("Continent").inputValue()).toBe("OC");
      expect(await page.getByTestId("fleet-table").locator("tbody tr").count()).toBe(1);
      await page.getByLabel("Continent").selectOption("");
      await page.getByLabel("Show the airframes you are part of already").check();
      await page.getByTestId("row-N651EC").waitFor();
      expect(await page.getByTestId("row-N651EC").textContent()).toContain("member");
      expect(await page.getByTestId("row-N655UL").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("a pilot who is not a member reads the introduction and joins an open airframe", async () => {
    const opened = await harness.open("browser", "/airframes/af-far");
    try {
      const { page } = opened;
      await page.getByTestId("introduction").waitFor();
      expect(await page.getByTestId("introduction").textContent()).toContain("Where it standsNZAA · Auckland");
      await checkRoute(opened, "airframe-introduction");
      await page.getByTestId("join-box").getByRole("button", { name: "Join" }).click();
      await page.getByText("You are in. Book the aircraft from Corvane on your PC.").waitFor();
      await page.getByTestId("overview").waitFor();
    } finally {
      await opened.close();
    }
  });

  it("under the window the pre-flight tells the entry installed here and the holder signs", async () => {
    const opened = await harness.open("host", "/airframes/af-mine/preflight", { bridge: { answers: { status: [heldRow({ id: "af-mine", latest_seq: 1 })] } } });
    try {
      const { page } = opened;
      await page.getByTestId("line-entry").waitFor();
      await page.getByText("Entry 1, the newest the platform holds.").waitFor();
      expect(await page.getByTestId("line-entry").getAttribute("data-tone")).toBe("ok");
      await page.getByRole("button", { name: "Sign the pre-flight" }).click();
      const dialog = page.getByRole("dialog", { name: "Sign the pre-flight" });
      await dialog.getByLabel("A remark, if any").fill("   ");
      await dialog.getByRole("button", { name: "Sign" }).click();
      await page.getByTestId("signed-pill").waitFor();
      expect(await page.getByTestId("sign-line").textContent()).toBe(`Signed ${await page.getByTestId("sign-line").textContent().then((t) => t!.slice(7, t!.indexOf(" by ")))} by Kim Estrel.`);
    } finally {
      await opened.close();
    }
  });
});
