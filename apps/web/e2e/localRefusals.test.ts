// What the pilot sees of the program's local actions: "Show file" opens the file's folder (the
// program opens folders only) and says which, and a refusal stands on the page, not in the console.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AIRFRAME_SEED } from "./support/airframeSeed";
import { bridgeCalls } from "./support/bridge";
import { SHOTS, startHarness, within, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

const REFUSED = "only the companion home and the airframes folder can be opened";

describe("the log page's Show file", () => {
  it("opens the folders of the log and of the diagnostics, naming each on the page", async () => {
    const bridge = { answers: { logs_tail: ["INFO started"], export_diagnostics: "/home/pilot/.local/share/Tandemwing/diagnostics/corvane-diagnostics.zip" } };
    await within(await harness.open("host", "/pc/log", { bridge }), async ({ page, errors }) => {
      await page.getByText("INFO started").waitFor();
      await page.getByRole("button", { name: "Show file" }).click();
      await page.getByText("Opened the folder /home/pilot/.local/share/Tandemwing/logs, where companion.log is.").waitFor();
      await page.getByRole("button", { name: "Export diagnostics" }).click();
      const notice = page.getByText(/^Diagnostics written to/);
      await notice.getByRole("button", { name: "Show file" }).click();
      await notice.getByText("Opened the folder /home/pilot/.local/share/Tandemwing/diagnostics, where corvane-diagnostics.zip is.").waitFor();
      expect((await bridgeCalls(page)).filter((c) => c.command === "open_path").map((c) => c.args)).toEqual([
        { path: "/home/pilot/.local/share/Tandemwing/logs" },
        { path: "/home/pilot/.local/share/Tandemwing/diagnostics" },
      ]);
      expect(errors).toEqual([]);
    });
  });

  it("shows the program's refusal beside the button", async () => {
    await within(await harness.open("host", "/pc/log", { bridge: { answers: { open_path: { refuse: REFUSED } } } }), async ({ page, errors }) => {
      await page.getByRole("button", { name: "Show file" }).click();
      expect(await page.getByRole("alert").textContent()).toBe(REFUSED);
      expect(errors).toEqual([]);
    });
  });
});

describe("the history's Download under the window", () => {
  // The seed's returns carry no package: the page is told that the newest one has one, and where.
  async function withPackage(page: Page): Promise<void> {
    await page.route(/\/api\/v1\/airframes\/af-mine\/versions(\?|$)/, async (route) => {
      const answer = await route.fetch();
      const body = (await answer.json()) as { items: { has_package: boolean }[] };
      body.items = body.items.map((v) => ({ ...v, has_package: true }));
      await route.fulfill({ response: answer, json: body });
    });
    await page.route(/\/api\/v1\/versions\/[^/]+\/download-url$/, (route) =>
      route.fulfill({ json: { url: "https://packages.corvane.invalid/af-mine/1.tdwpkg", expires_at: "2099-01-01T00:00:00Z" } }),
    );
  }

  it("gives the package's address to open by hand when the desktop opens no browser", async () => {
    const sentence = "the desktop has no program for web addresses";
    const bridge = { answers: { open_url: { refuse: sentence } } };
    await within(await harness.open("host", "/airframes/af-mine/history", { bridge, prepare: withPackage, viewport: { width: 1280, height: 900 } }), async ({ page, errors }) => {
      await page.getByRole("button", { name: "Download" }).first().click();
      const returns = page.getByRole("region", { name: "Returns" });
      const byHand = returns.getByTestId("download-address");
      expect(await byHand.getByRole("textbox").inputValue()).toBe("https://packages.corvane.invalid/af-mine/1.tdwpkg");
      await byHand.getByText(/^The browser did not open: open this address in a browser to download entry 1;/).waitFor();
      await byHand.getByRole("button", { name: "Copy the address" }).waitFor();
      expect(await returns.getByRole("alert").count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, "evening-download-by-hand-1280.png"), fullPage: true });
      expect((await bridgeCalls(page)).filter((c) => c.command === "open_url").map((c) => c.args)).toEqual([
        { url: "https://packages.corvane.invalid/af-mine/1.tdwpkg" },
      ]);
      expect(errors).toEqual([]);
    });
  });
});
