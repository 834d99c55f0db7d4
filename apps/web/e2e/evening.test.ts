// A pilot's first evening under the program's window, page by page: the rail and the crumbs agree,
// the return lands on the logbook, the flight's steps say what is true, the times read in one form,
// and a narrow window keeps the booking in reach. Screenshots at 1280 px go to test-results/.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { emit } from "./support/bridge";
import { AIRFRAME_SEED, heldRow } from "./support/airframeSeed";
import { SHOTS, startHarness, within, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

// N651EC: nobody holds it and its newest entry is the reader's.
const ECHO = { uuid: "a1a1a1a1a1a1a1a1a1a1a1a1", reg: "N651EC", classification: "shared_by_me", on_machine: true, platform: { id: "af-echo" }, local: { platform_id: "af-echo", lease: null, last_checkin_seq: 3 } };

describe("after the return", () => {
  it.each([["/airframes/af-mine/preflight", "preflight"], ["/airframes/af-mine", "overview"]])("from %s", async (path, testId) => {
    const row = heldRow({ id: "af-mine" });
    await within(await harness.open("host", path, { bridge: { answers: { status: [row] } } }), async ({ page }) => {
      await page.getByTestId(testId).waitFor();
      const outcome = { entry: 3, flights_added: 0, flights_attributed: 0, recordings_read: 0, files: 12, still_yours: false };
      await emit(page, "session", { kind: "done", hs_uuid: row.uuid, summary: "Returned N653MN: entry 3", outcome });
      await page.waitForURL((u) => u.pathname === "/airframes/af-mine/ledger");
      await page.waitForTimeout(3000);
      console.log(path, await page.getByTestId("ledger").count(), await page.getByTestId("overview").count(), await page.getByTestId("preflight").count());
      await page.screenshot({ path: join(SHOTS, `evening-dbg-${testId}.png`) });
    });
  });

  it("the page moves from the overview to the airframe's logbook, its content with its crumbs", async () => {
    await within(await harness.open("host", "/airframes/af-echo", { bridge: { answers: { status: [ECHO] } } }), async ({ page }) => {
      await page.getByTestId("overview").waitFor();
      const outcome = { entry: 3, flights_added: 0, flights_attributed: 0, recordings_read: 0, files: 12, still_yours: false };
      await emit(page, "session", { kind: "done", hs_uuid: ECHO.uuid, summary: "Returned N651EC: entry 3", outcome });
      await page.waitForURL((u) => u.pathname === "/airframes/af-echo/ledger");
      await page.getByTestId("ledger").waitFor();
      expect(await page.getByTestId("overview").count()).toBe(0);
      expect(await page.getByRole("navigation", { name: "Breadcrumb" }).innerText()).toMatch(/Fleet\s*\/\s*N651EC\s*\/\s*Logbook/);
      await page.screenshot({ path: join(SHOTS, "evening-return-logbook.png") });
    });
  });
});
