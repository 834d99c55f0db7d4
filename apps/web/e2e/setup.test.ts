// The set-up of this PC: its steps from what the program sees, the plug-in's commands, the first page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answer, bridgeCalls } from "./support/bridge";
import { checkRoute, startHarness, type Harness } from "./support/routes";
import { HS_UUID } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

const shared = { uuid: HS_UUID, reg: "N650KE", classification: "shared_by_me", on_machine: true, platform: null, local: { platform_id: "af-kilo", lease: null, last_checkin_seq: 2 } };

describe("/setup", () => {
  it("in a browser is the companion's", async () => {
    const opened = await harness.open("browser", "/setup");
    try {
      await opened.page.getByTestId("not-on-this-pc").waitFor();
      await checkRoute(opened, "setup-browser");
    } finally {
      await opened.close();
    }
  });

  it("the window opens on the set-up while it is unfinished, once; the plugin installs and its refusal shows", async () => {
    const opened = await harness.open("host", "/", {
      bridge: { info: { plugin_installed: false, plugin_current: null }, answers: { install_plugin: { installed: ["/home/pilot/X-Plane 12"], files: 40 } } },
    });
    try {
      const { page } = opened;
      await page.waitForURL((u) => u.pathname === "/setup");
      await page.getByTestId("setup").waitFor();
      expect(await page.getByTestId("setup-count").textContent()).toBe("2 of 5 done");
      await page.getByRole("button", { name: "Install the plugin" }).click();
      await page.getByText("Installed into 1 X-Plane installation: /home/pilot/X-Plane 12.").waitFor();
      await answer(page, "install_plugin", { refuse: "X-Plane is running: close it, then install the plugin" });
      await page.getByRole("button", { name: "Install the plugin" }).click();
      await page.getByText("X-Plane is running: close it, then install the plugin").waitFor();
      await checkRoute(opened, "setup-host");

      await page.getByRole("button", { name: "I have a link" }).click();
      await page.getByLabel("The invite link").fill("https://corvane.app/invites/Ab_c-9?from=mail");
      await page.getByRole("button", { name: "Open it" }).click();
      await page.waitForURL((u) => u.pathname === "/invites/Ab_c-9");
      await page.goBack();
      await page.waitForURL((u) => u.pathname === "/setup");
    } finally {
      await opened.close();
    }
  });

  it("shares an airframe of this PC from its fourth step", async () => {
    const here = {
      uuid: "99999999aaaaaaaabbbbbbbb", reg: "N659NW", msn: 6309, livery: "", index: 3, classification: "personal", is_parked: true,
      cl650_version: "1.8.2", flights: 7, platform: null, local: null, error: null, on_machine: true, changed_since_install: false,
      pending_outbox: 0, local_conflicts: 0,
    };
    const outcome = { id: "af-kilo", reg: "N659NW", name: null, visibility: "hidden", join_policy: "invite", files: null, files_not_up: "X-Plane was open" };
    const opened = await harness.open("host", "/setup", { bridge: { answers: { status: [here], publish: outcome } } });
    try {
      const { page } = opened;
      const step = page.getByTestId("step-4");
      await step.getByText("1 airframes on this PC, none shared yet.").waitFor();
      await step.getByRole("button", { name: "Share an airframe" }).click();
      await step.getByRole("button", { name: "N659NW · MSN 6309 · Default livery · 7 flights" }).click();
      const form = step.getByRole("form", { name: "Share N659NW on Corvane" });
      await form.getByLabel(/^Just me, for now/).check();
      await checkRoute(opened, "setup-share");
      await form.getByRole("button", { name: "Put it on Corvane" }).click();
      await step.getByRole("heading", { name: "N659NW is on Corvane, yours alone" }).waitFor();
      expect(await step.getByTestId("share-files").textContent()).toBe("Its files are not up yet: X-Plane was open");
      expect((await bridgeCalls(page)).filter((c) => c.command === "publish").map((c) => c.args)).toEqual([
        { hsUuid: here.uuid, input: { name: null, description: null, visibility: "hidden", join_policy: "invite" } },
      ]);
      await step.getByRole("button", { name: "Done" }).click();
      await step.getByRole("button", { name: "Share an airframe" }).waitFor();
    } finally {
      await opened.close();
    }
  });

  it("finished, it hides itself through the program's setting and leads to the fleet", async () => {
    const opened = await harness.open("host", "/setup", { bridge: { answers: { status: [shared] } } });
    try {
      const { page } = opened;
      await page.getByTestId("setup-finished").waitFor();
      expect(await page.getByTestId("setup-count").textContent()).toBe("5 of 5 done");
      await page.getByRole("button", { name: "Done, hide this" }).click();
      await page.waitForURL((u) => u.pathname === "/");
      expect((await bridgeCalls(page)).filter((c) => c.command === "settings_update").map((c) => c.args)).toEqual([{ patch: { setup_hidden: true } }]);
    } finally {
      await opened.close();
    }
  });
});
