// The settings page in a browser and under the program's window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answer, bridgeCalls } from "./support/bridge";
import { checkRoute, startHarness, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

describe("/settings", () => {
  it.each([
    [null, "How the pages read. Sign in for the rest.", false, "settings-browser-signed-out"],
    [undefined, "How the pages read, and who you are to the others.", true, "settings-browser"],
  ] as const)("in a browser shows the reading section only, and You when signed in", async (token, lead, you, name) => {
    const opened = await harness.open("browser", "/settings", { token });
    try {
      const { page } = opened;
      await page.getByText(lead).waitFor();
      expect(await page.getByRole("region", { name: "This PC" }).count()).toBe(0);
      expect(await page.getByRole("region", { name: "You" }).count()).toBe(you ? 1 : 0);
      await checkRoute(opened, name);
    } finally {
      await opened.close();
    }
  });

  it("under the window sends only what changed, and shows a refusal as the program wrote it", async () => {
    const opened = await harness.open("host", "/settings", {
      bridge: { info: { settings: { read_only: false, channel: "stable", setup_hidden: false, skip_liveries: false, airframes_dir: "/x/airframes" } } },
    });
    try {
      const { page } = opened;
      await page.getByTestId("pc-settings-form").waitFor();
      await checkRoute(opened, "settings-host");
      await page.getByLabel("Install the liveries owners offer").uncheck();
      await page.getByLabel("Release channel").selectOption("beta");
      await page.getByRole("button", { name: "Save" }).click();
      await page.getByText("saved").waitFor();
      const saved = (await bridgeCalls(page)).filter((c) => c.command === "settings_update");
      expect(saved.map((c) => c.args)).toEqual([{ patch: { skip_liveries: true, channel: "beta" } }]);

      await answer(page, "settings_update", { refuse: "airframes folder /nowhere: no such folder" });
      await page.getByLabel("Airframes folder").fill("/nowhere");
      await page.getByRole("button", { name: "Save" }).click();
      await page.getByTestId("pc-settings-error").waitFor();
      expect(await page.getByTestId("pc-settings-error").textContent()).toBe("airframes folder /nowhere: no such folder");
      expect(await page.getByLabel("Airframes folder").inputValue()).toBe("/nowhere");
    } finally {
      await opened.close();
    }
  });

  it("the old address of this PC's settings lands on its section, replacing the entry", async () => {
    const opened = await harness.open("host", "/pc", {});
    try {
      const { page } = opened;
      await page.getByTestId("this-pc").waitFor();
      await page.evaluate(() => {
        history.pushState(null, "", "/pc/settings");
        dispatchEvent(new PopStateEvent("popstate"));
      });
      await page.getByTestId("pc-settings-form").waitFor();
      expect(new URL(page.url()).pathname + new URL(page.url()).hash).toBe("/settings#pc");
      await page.goBack();
      await page.getByTestId("this-pc").waitFor();
      expect(new URL(page.url()).pathname).toBe("/pc");
    } finally {
      await opened.close();
    }
  });
});
