// The dialogs with the keyboard alone: the focus moves into each dialog, Tab and Shift+Tab stay in
// it, Escape closes it and the focus is back on what opened it. And the share dialog whose link
// failed after the airframe went up.
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AIRFRAME_SEED, heldRow } from "./support/airframeSeed";
import { bridgeCalls } from "./support/bridge";
import { startHarness, within, type Harness } from "./support/routes";
import { HS_UUID } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

const hasFocus = (locator: Locator) => locator.evaluate((el) => el === document.activeElement);
/** The dialog moves the focus once it is drawn: waits for it to land on `locator`. */
const focusLands = (locator: Locator) => expect.poll(() => hasFocus(locator)).toBe(true);
const focusInside = (locator: Locator) => locator.evaluate((el) => el.contains(document.activeElement) && document.activeElement !== el);

/** Tab (or Shift+Tab) `times` times: the focus never leaves the dialog, and each press moves it. */
async function tabsStayIn(page: Page, dialog: Locator, key: "Tab" | "Shift+Tab", times: number): Promise<void> {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    expect(await focusInside(dialog), `${key} ${i + 1}`).toBe(true);
  }
}

/** Presses Enter on `opener` from the keyboard, as a pilot without a pointer does. */
async function openWithKeyboard(page: Page, opener: Locator): Promise<void> {
  await opener.focus();
  await page.keyboard.press("Enter");
}

const ONLY_HERE = {
  uuid: "99999999aaaaaaaabbbbbbbb", reg: "N659NW", msn: 6309, livery: "", index: 3, classification: "personal", is_parked: true,
  cl650_version: "1.8.2", flights: 7, platform: null, local: null, error: null, on_machine: true, changed_since_install: false,
  pending_outbox: 0, local_conflicts: 0,
};
// The outcome names an airframe of the seed, so that its invite is the stand-in's to mint.
const OUTCOME = {
  id: "af-quiet", reg: "N659NW", name: null, visibility: "unlisted", join_policy: "invite",
  files: { entry: 1, files: 1425, bytes: 48_234_496 }, files_not_up: null,
};
const DESK = { info: { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } }, answers: { status: [ONLY_HERE], publish: OUTCOME } };

describe("the dialogs with the keyboard", () => {
  it("the pre-flight's sign dialog takes the focus, keeps it, and Escape gives it back to its button", async () => {
    const bridge = { answers: { status: [heldRow({ id: "af-mine", latest_seq: 1 })] } };
    await within(await harness.open("host", "/airframes/af-mine/preflight", { bridge }), async ({ page }) => {
      const opener = page.getByRole("button", { name: "Sign the pre-flight" });
      await openWithKeyboard(page, opener);
      const dialog = page.getByRole("dialog", { name: "Sign the pre-flight" });
      await dialog.waitFor();
      await focusLands(dialog.getByLabel("A remark, if any"));
      // The remark, Cancel and Sign: round twice each way.
      await tabsStayIn(page, dialog, "Tab", 6);
      expect(await hasFocus(dialog.getByLabel("A remark, if any"))).toBe(true);
      await tabsStayIn(page, dialog, "Shift+Tab", 1);
      expect(await hasFocus(dialog.getByRole("button", { name: "Sign", exact: true }))).toBe(true);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await focusLands(opener);
    });
  });

  it("the cancel question takes the focus on keeping the booking, and Escape keeps it", async () => {
    await within(await harness.open("host", "/pc", { bridge: { info: { session: { hs_uuid: HS_UUID, reg: "N650KE", watch: false } } } }), async ({ page }) => {
      const opener = page.getByRole("button", { name: "Cancel the booking" });
      await openWithKeyboard(page, opener);
      const question = page.getByRole("alertdialog", { name: "Cancelling the booking" });
      await question.waitFor();
      await focusLands(question.getByRole("button", { name: "Keep flying" }));
      await tabsStayIn(page, question, "Tab", 3);
      await tabsStayIn(page, question, "Shift+Tab", 3);
      await page.keyboard.press("Escape");
      await question.waitFor({ state: "detached" });
      await focusLands(opener);
      expect((await bridgeCalls(page)).filter((c) => c.command === "fly_stop" || c.command === "release")).toEqual([]);
    });
  });

  it.each([
    ["the desk's list of airframes to share", "Share an airframe"],
    ["the On this PC card, over the window", "Share this airframe"],
  ])("the share dialog from %s takes the focus, keeps it, and Escape gives it back", async (_name, button) => {
    await within(await harness.open("host", "/", { bridge: DESK }), async ({ page }) => {
      const opener = page.getByRole("button", { name: button });
      await page.getByTestId("fleet-desk").waitFor();
      await openWithKeyboard(page, opener);
      if (button === "Share an airframe") await openWithKeyboard(page, page.getByRole("button", { name: "N659NW · MSN 6309 · Default livery · 7 flights" }));
      const dialog = page.getByRole("dialog", { name: "Share N659NW" });
      await dialog.waitFor();
      const name = dialog.getByLabel("Name shown to the pilots (optional)");
      await focusLands(name);
      // The name, the chosen radio button, Share and Cancel.
      await tabsStayIn(page, dialog, "Tab", 4);
      expect(await hasFocus(name)).toBe(true);
      await tabsStayIn(page, dialog, "Shift+Tab", 1);
      expect(await hasFocus(dialog.getByRole("button", { name: "Cancel" }))).toBe(true);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await focusLands(page.getByRole("button", { name: button }));
      expect((await bridgeCalls(page)).filter((c) => c.command === "publish")).toEqual([]);
    });
  });
});

describe("sharing when the link fails after the airframe went up", () => {
  it("goes on to the link step, and the next try asks for the link alone", async () => {
    await within(await harness.open("host", "/", { bridge: DESK }), async ({ page, errors }) => {
      await page.getByRole("button", { name: "Share an airframe" }).click();
      await page.getByRole("button", { name: "N659NW · MSN 6309 · Default livery · 7 flights" }).click();
      await harness.standIn.control("inject", { method: "POST", path: "/api/v1/airframes/af-quiet/invites", status: 503, times: 1 });
      await page.getByRole("button", { name: "Share", exact: true }).click();
      const done = page.getByRole("region", { name: "N659NW is shared" });
      await done.waitFor();
      expect(await done.getByTestId("share-error").textContent()).toBe("injected failure");
      expect(await done.getByTestId("share-files").textContent()).toBe("Its files are up: entry 1, 1425 files, 46.0 MB. A member can book it and fly.");
      await done.getByRole("button", { name: "Try the link again" }).click();
      const link = await done.getByTestId("share-link").textContent();
      expect(link).toMatch(new RegExp(`^${harness.standIn.url}/invites/[A-Za-z0-9_-]+$`));
      expect(await done.getByTestId("share-error").count()).toBe(0);
      expect((await bridgeCalls(page)).filter((c) => c.command === "publish")).toHaveLength(1);
      expect(errors).toEqual([]);
    });
  });
});
