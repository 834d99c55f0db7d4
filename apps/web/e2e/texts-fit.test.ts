// Texts the pilot reads whole at a desktop width: the sign-in's paste field shows its whole hint,
// wherever the sign-in stands; This PC says the booking's end on the reader's clock.
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { emit } from "./support/bridge";
import { startHarness, within, type Harness } from "./support/routes";
import { HS_UUID } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

/** How much wider the field's placeholder is than the room the field gives it (≤ 0 when it fits). */
function placeholderOverflow(field: Locator): Promise<number> {
  return field.evaluate((el) => {
    const input = el as HTMLInputElement;
    const style = getComputedStyle(input);
    const hint = getComputedStyle(input, "::placeholder");
    const context = document.createElement("canvas").getContext("2d")!;
    context.font = `${hint.fontStyle} ${hint.fontWeight} ${hint.fontSize} ${hint.fontFamily}`;
    const text = context.measureText(input.placeholder).width;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return Math.ceil(text - room);
  });
}

describe("at 1440 pixels", () => {
  it.each([
    ["the visitor's card", "/airframes/", "sign-in-needed"],
    ["the top bar", "/airframes/", "top-bar"],
  ])("the paste field of the sign-in in %s shows its whole hint", async (_name, path, testId) => {
    await within(await harness.open("host", path, { token: null, viewport: { width: 1440, height: 900 } }), async ({ page }) => {
      await page.getByTestId("splash").waitFor({ state: "detached" });
      const place = page.getByTestId(testId);
      await place.getByRole("button", { name: "Sign in with Discord" }).click();
      const field = place.getByLabel("Link the browser ended on");
      await field.waitFor();
      expect(await field.getAttribute("placeholder")).toBe("paste the tandemwing://auth link if it did not come back by itself");
      expect(await placeholderOverflow(field)).toBeLessThanOrEqual(0);
      // The field and its button stay inside the window.
      for (const box of [await field.boundingBox(), await place.getByRole("button", { name: "Finish" }).boundingBox()]) {
        expect(box!.x).toBeGreaterThanOrEqual(0);
        expect(box!.x + box!.width).toBeLessThanOrEqual(1440);
      }
    });
  });
});

describe("This PC", () => {
  it("says the end of the booking in the session's events as the program sent it", async () => {
    const session = { hs_uuid: HS_UUID, reg: "N650KE", watch: false };
    await within(await harness.open("host", "/pc", { bridge: { info: { session } }, viewport: { width: 1440, height: 900 } }), async ({ page }) => {
      await page.getByTestId("session-card").waitFor();
      // Two hours from now, to the second, as the program sends it.
      const expires = await page.evaluate(() => new Date(Math.floor(Date.now() / 1000) * 1000 + 2 * 3_600_000).toISOString().replace(/\.\d+Z$/, "Z"));
      await emit(page, "session", { kind: "started", hs_uuid: HS_UUID, reg: "N650KE" });
      await emit(page, "session", { kind: "event", hs_uuid: HS_UUID, event: { type: "lease_acquired", data: { expires_at: expires } } });
      await emit(page, "session", { kind: "event", hs_uuid: HS_UUID, event: { type: "heartbeat", data: { expires_at: expires } } });
      const events = page.getByTestId("session-events").locator("li");
      await events.nth(2).waitFor();
      expect(await events.allTextContents()).toEqual(["session started on N650KE", `the aircraft is yours until ${expires}`, `heartbeat: yours until ${expires}`]);
    });
  });
});
