// The Fleet scope's export holds what its page shows: every flight of the page with the pilot it
// is attributed to, whoever flew it, and nothing the table does not show.
import { readFile } from "node:fs/promises";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, within, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

describe("the Fleet scope's export", () => {
  it("names the pilot of every flight of the page, as the table does", async () => {
    await within(await harness.open("browser", "/logbook?scope=fleet"), async ({ page }) => {
      const table = page.getByTestId("logbook-table");
      await table.waitFor();
      const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export CSV" }).click()]);
      const lines = (await readFile((await file.path())!, "utf8")).trimEnd().split("\n").slice(1);
      const pilots = lines.map((line) => line.split(",")[5]);
      // The table draws its rows in slices: read it once it holds every flight of the page.
      await expect.poll(() => table.locator("tbody tr").count()).toBe(lines.length);
      // The Pilot column (the fourth): its first piece is the name, or "history" for none.
      const shown = await table.locator("tbody tr").evaluateAll((rows) =>
        rows.map((row) => {
          const name = row.querySelectorAll("td")[3]?.querySelector("span > span")?.textContent ?? "";
          return name === "history" ? "" : name;
        }),
      );
      expect(pilots).toEqual(shown);
      // The fleet's flights are not the reader's alone.
      expect(new Set(pilots.filter((p) => p !== "")).size).toBeGreaterThan(1);
    });
  });
});
