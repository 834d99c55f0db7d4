// The frame around every page: signed out and in, in a browser and under the program's window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answer, bridgeCalls, emit } from "./support/bridge";
import { checkRoute, startHarness, type Harness } from "./support/routes";
import { HS_UUID, NEW_PILOT_TOKEN } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

const path = (url: string) => new URL(url).pathname;

describe("in a browser", () => {
  it("a visitor gets the site's bar with the way in and the visitor's footer", async () => {
    const opened = await harness.open("browser", "/settings", { token: null });
    try {
      const { page } = opened;
      await page.getByTestId("top-bar").waitFor();
      expect(await page.getByTestId("top-bar").getByRole("link", { name: "Sign in with Discord" }).getAttribute("href")).toBe("/api/v1/auth/discord/start?next=%2Fsettings");
      await page.getByTestId("visitor-footer").waitFor();
      await checkRoute(opened, "frame-visitor");
    } finally {
      await opened.close();
    }
  });

  it("a narrow window folds the site's links under the toggle; the bar is as tall at any width", async () => {
    const opened = await harness.open("browser", "/guide", { token: null, viewport: { width: 600, height: 800 } });
    try {
      const { page } = opened;
      const bar = page.getByTestId("top-bar");
      await bar.waitFor();
      expect(await bar.getByRole("navigation", { name: "Site" }).isVisible()).toBe(false);
      await bar.getByRole("button", { name: "Menu" }).click();
      const sheet = page.getByRole("navigation", { name: "Site, folded" });
      await sheet.getByRole("link", { name: "Getting started" }).waitFor();
      await bar.getByRole("button", { name: "Close" }).click();
      expect(await sheet.count()).toBe(0);
      // The bare bar, shown while the sign-in is asked for, has the same fixed height: the page
      // does not move when the answer comes.
      expect((await bar.boundingBox())?.height).toBe(72);
      await page.setViewportSize({ width: 1280, height: 800 });
      expect(await bar.getByRole("navigation", { name: "Site" }).isVisible()).toBe(true);
      expect(await bar.getByRole("button", { name: "Menu" }).isVisible()).toBe(false);
      expect((await bar.boundingBox())?.height).toBe(72);
    } finally {
      await opened.close();
    }
  });

  it("a pilot gets the rail, the crumbs and the bell; a notification renders as text and its link is followed inside the site", async () => {
    const opened = await harness.open("browser", "/pc/log");
    try {
      const { page } = opened;
      await page.getByTestId("sidebar").waitFor();
      expect(await page.getByRole("navigation", { name: "Breadcrumb" }).innerText()).toMatch(/This PC\s*\/\s*Log/);
      const bell = page.getByRole("button", { name: "Notifications, 1 unread" });
      await bell.waitFor();
      expect(await page.getByRole("navigation", { name: "This PC" }).count()).toBe(0);
      await checkRoute(opened, "frame-pilot");

      await bell.click();
      const drawer = page.getByRole("dialog", { name: "Notifications" });
      await drawer.waitFor();
      expect(await drawer.textContent()).toContain("Olga returned C-GOPS: <b>2 flights</b>, tech log entry 14.");
      expect(await drawer.locator("b").count()).toBe(0);
      await checkRoute(opened, "frame-drawer");
      const read = page.waitForRequest((r) => r.url().endsWith("/api/v1/me/notifications/n-2:read") && r.method() === "POST");
      await page.getByRole("button", { name: "C-GOPS is back. Open the page" }).click();
      await read;
      await page.waitForURL((u) => u.pathname === "/airframes/af-oscar/ledger");
      await page.getByRole("button", { name: "Notifications, 0 unread" }).waitFor();
      expect(await drawer.count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("behind a slow answer about the pilot the page shows the bare bar, never a blank page", async () => {
    await harness.standIn.control("inject", { method: "GET", path: "/api/v1/me", delay_ms: 4000, times: 1 });
    const answered: number[] = [];
    // The page's clock stands still, so that no time limit of the page's own can end its wait:
    // only the answer can.
    const opened = await harness.open("browser", "/pc/log", {
      prepare: async (page) => {
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 1000);
      },
    });
    try {
      const { page, context } = opened;
      context.on("requestfinished", (r) => {
        if (path(r.url()) === "/api/v1/me") answered.push(Date.now());
      });
      await page.getByTestId("bare-bar").waitFor();
      expect(answered).toEqual([]);
      await page.getByTestId("sidebar").waitFor();
      expect(await page.getByTestId("bare-bar").count()).toBe(0);
      expect(opened.errors).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("a pilot not yet welcomed is taken to the welcome, but may read the guide", async () => {
    const opened = await harness.open("browser", "/settings", { token: NEW_PILOT_TOKEN });
    try {
      await opened.page.waitForURL((u) => u.pathname === "/welcome");
      await opened.page.goto(`${harness.site}/guide`);
      await opened.page.getByTestId("sidebar").waitFor();
      expect(path(opened.page.url())).toBe("/guide");
    } finally {
      await opened.close();
    }
  });
});

describe("under the program's window", () => {
  it("signed out, the sign-in goes through the program and shows its refusals", async () => {
    const opened = await harness.open("host", "/settings", {
      token: null,
      bridge: { answers: { login_complete: { refuse: "that is not a tandemwing://auth link or a code" } } },
    });
    try {
      const { page } = opened;
      await page.getByTestId("top-bar").waitFor();
      await page.getByTestId("splash").waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Sign in with Discord" }).click();
      const field = page.getByLabel("Link the browser ended on");
      await field.waitFor();
      expect(await page.getByRole("button", { name: "Finish" }).isDisabled()).toBe(true);
      await field.fill("hello");
      await page.getByRole("button", { name: "Finish" }).click();
      await page.getByText("that is not a tandemwing://auth link or a code").waitFor();
      expect(await field.inputValue()).toBe("hello");
      expect((await bridgeCalls(page)).find((c) => c.command === "login_complete")?.args).toEqual({ input: "hello" });
      await checkRoute(opened, "frame-host-signed-out");
    } finally {
      await opened.close();
    }
  });

  it("the banners say what the program wants said", async () => {
    const opened = await harness.open("host", "/settings", {
      bridge: {
        info: {
          compat: { platform: "1", companion_min: "0.5.0", plugin_min: null, companion_ok: false, companion_current: false, companion_latest: "0.5.0", plugin_latest: null, checked_at: 1 },
          unleased_run: { hs_uuid: HS_UUID, reg: "N650KE", platform_id: "af-kilo", installed_seq: 3 },
          airframes_dir: null,
          airframes_dir_error: "no X-Plane 12 installation found",
          update_ready: "0.5.0",
        },
      },
    });
    try {
      const { page } = opened;
      await page.getByTestId("update-required").waitFor();
      expect(await page.getByTestId("update-required").textContent()).toContain("This companion is 0.4.2; the platform needs 0.5.0.");
      expect(await page.getByTestId("update-required").getByRole("button", { name: "Install 0.5.0" }).count()).toBe(1);
      expect(await page.getByTestId("unleased-run").textContent()).toContain("You are flying N650KE without a booking");
      expect(await page.getByTestId("folder-error").textContent()).toBe("no X-Plane 12 installation found Open the settings");
      await checkRoute(opened, "frame-host-banners");
    } finally {
      await opened.close();
    }
  });

  it("a return done leads to the airframe's logbook with the note; a held one to the returns waiting", async () => {
    const row = { uuid: HS_UUID, reg: "N650KE", classification: "personal", on_machine: true, platform: null, local: { platform_id: "af-kilo", lease: null, last_checkin_seq: 4 } };
    const opened = await harness.open("host", "/pc", { bridge: { answers: { status: [row] } } });
    try {
      const { page } = opened;
      await page.getByTestId("this-pc").waitFor();
      const outcome = { entry: 14, flights_added: 0, flights_attributed: 0, recordings_read: 0, files: 12, still_yours: false };
      await emit(page, "session", { kind: "done", hs_uuid: HS_UUID, summary: "Returned N650KE: entry 14", outcome });
      await page.waitForURL((u) => u.pathname === "/airframes/af-kilo/ledger");
      expect(await page.getByTestId("after-return-done").textContent()).toContain("N650KE returned and everything was sent");
      expect(await page.getByTestId("after-return-done").textContent()).toContain("No flight was added by this session");

      await emit(page, "session", { kind: "failed", hs_uuid: HS_UUID, error: "the aircraft is no longer yours", held: true });
      await page.waitForURL((u) => u.pathname === "/pc/returns");
      expect(await page.getByTestId("after-return-held").textContent()).toContain("The return of N650KE is waiting");
      await checkRoute(opened, "frame-host-after-return");
    } finally {
      await opened.close();
    }
  });

  it("signing out asks the program, then shows the site's bar on the home path", async () => {
    const opened = await harness.open("host", "/pc", {});
    try {
      const { page } = opened;
      await page.getByTestId("sidebar").waitFor();
      await page.getByTestId("splash").waitFor({ state: "detached" });
      await answer(page, "session_token", null);
      await page.getByRole("button", { name: "Sign out" }).click();
      await page.getByTestId("top-bar").waitFor();
      expect(path(page.url())).toBe("/");
      expect((await bridgeCalls(page)).some((c) => c.command === "logout")).toBe(true);
    } finally {
      await opened.close();
    }
  });
});
