// The colour contrast of text in the three tones, as axe judges it in both palettes: a violation
// fails, and so does a result axe could not decide ("incomplete") unless it was reviewed by hand
// and is listed in the shared REVIEWED with the reason it is fine (support/routes.ts).
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AT_12000_FT, bookAndFly } from "./support/live";
import { axeFindings, startHarness, within, type Harness, type Setting } from "./support/routes";
import { ADMIN_TOKEN, PILOT_TOKEN } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

/** The contrast of text alone, with the results axe could not decide held to the shared review. */
const contrastFindings = (page: Page) => axeFindings(page, { rules: ["color-contrast"] });

async function firmTouchdown(): Promise<string> {
  const answer = await fetch(`${harness.standIn.url}/api/v1/airframes/af-kilo/flights?limit=100`, { headers: { authorization: `Bearer ${PILOT_TOKEN}` } });
  const { items } = (await answer.json()) as { items: { id: string; has_track: boolean; landing_severity: string | null }[] };
  const firm = items.find((f) => f.has_track && f.landing_severity === "firm");
  if (!firm) throw new Error("the stand-in's log has no firm touchdown with a track on af-kilo");
  return `/airframes/af-kilo/flights/${firm.id}`;
}

describe("text in the tones keeps its contrast", () => {
  beforeAll(async () => {
    // Another pilot's booking: the desk's "Booked now" counts it in the warning tone.
    await bookAndFly(harness.standIn.url, ADMIN_TOKEN, "af-oscar", AT_12000_FT);
  });

  it.each([
    ["the fleet desk", "browser", "/", PILOT_TOKEN, (page: Page) => page.getByTestId("fleet-desk").waitFor()],
    ["the administration page", "browser", "/admin", ADMIN_TOKEN, (page: Page) => page.getByTestId("admin").waitFor()],
    ["the administration page under the window", "host", "/admin", ADMIN_TOKEN, (page: Page) => page.getByTestId("admin").waitFor()],
  ] as const)("%s", async (_name, setting: Setting, path, token, ready) => {
    await within(await harness.open(setting, path, { token }), async ({ page }) => {
      await ready(page);
      // The page has a figure in a tone to judge: a tile whose value is not in the text's colour.
      await page.waitForFunction(() => {
        const ink = getComputedStyle(document.body).color;
        return Array.from(document.querySelectorAll(".tile-value")).some((el) => getComputedStyle(el).color !== ink);
      });
      // Nothing of the page may still be arriving when axe reads it.
      await page.waitForLoadState("networkidle");
      await page.getByTestId("splash").waitFor({ state: "detached" });
      for (const scheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
        expect(await contrastFindings(page), scheme).toEqual([]);
      }
    });
  });

  // Pages with text in the tones besides the tiles: the facts of this PC, a return's last error, the
  // maintenance's states, the pre-flight's lines.
  const OUTBOX_ROW = {
    path: "/home/pilot/.local/share/Tandemwing/outbox/e1", id: "e1", hs_uuid: "u", reg: "N650KE", platform_id: "af-kilo",
    created_at: "2026-12-14T21:00:00Z", attempts: 2, last_error: "the platform did not answer", files: 12, bytes: 2048, uploaded: false, conflict: null,
  };
  it.each([
    ["host", "/pc", { info: { airframes_dir: null, airframes_dir_error: "no X-Plane 12 installation found", plugin_installed: false } }],
    ["host", "/pc/returns", { answers: { outbox: { pending: [OUTBOX_ROW], conflicts: [{ ...OUTBOX_ROW, id: "e2", conflict: { reason: "no longer yours", conflict_id: null } }] } } }],
    ["host", "/settings", {}],
    ["browser", "/airframes/af-kilo/maintenance", {}],
    ["host", "/airframes/af-kilo/preflight", {}],
    ["browser", "/airframes/af-kilo/history", {}],
    ["browser", "/logbook", {}],
  ] as const)("(%s) %s", async (setting: Setting, path, bridge) => {
    await within(await harness.open(setting, path, { bridge }), async ({ page }) => {
      await page.waitForLoadState("networkidle");
      await page.getByTestId("splash").waitFor({ state: "detached" });
      await page.getByRole("heading").first().waitFor();
      for (const scheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
        expect(await contrastFindings(page), scheme).toEqual([]);
      }
    });
  });

  it("a firm touchdown's peak load factor, in the warning tone", async () => {
    const path = await firmTouchdown();
    await within(await harness.open("browser", path, { viewport: { width: 1400, height: 900 } }), async ({ page }) => {
      const touchdown = page.getByTestId("touchdown");
      await touchdown.getByText("firm", { exact: true }).waitFor();
      await page.getByTestId("splash").waitFor({ state: "detached" });
      for (const scheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
        expect(await contrastFindings(page), scheme).toEqual([]);
      }
    });
  });
});
