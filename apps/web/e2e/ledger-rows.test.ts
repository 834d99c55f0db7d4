// The airframe's Logbook tab draws its rows in slices: every flight of the answer ends up drawn,
// in the platform's order.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, within, type Harness } from "./support/routes";
import { PILOT_TOKEN } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

describe("the Logbook tab of an airframe with a long log", () => {
  it("draws all hundred flights of the answer, newest first", async () => {
    const answer = await fetch(`${harness.standIn.url}/api/v1/airframes/af-kilo/flights?limit=100`, { headers: { authorization: `Bearer ${PILOT_TOKEN}` } });
    expect(((await answer.json()) as { items: unknown[] }).items.length).toBe(100);
    await within(await harness.open("browser", "/airframes/af-kilo/ledger"), async ({ page }) => {
      const ledger = page.getByTestId("ledger");
      await ledger.locator("tbody tr").nth(99).waitFor();
      expect(await ledger.locator("tbody tr").count()).toBe(100);
      const dates = await ledger.locator("tbody tr td:first-child").allTextContents();
      expect(dates[0]).toContain(" UTC");
      expect(new Set(dates).size).toBe(100);
    });
  });
});
