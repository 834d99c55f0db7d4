// The home page's three faces, Before you fly, and the public pages with scripts on and off.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeCalls } from "./support/bridge";
import { checkRoute, startHarness, within, type Harness } from "./support/routes";
import { NEW_PILOT_TOKEN } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

describe("/", () => {
  it("signed out in a browser is the landing page", async () => {
    await within(await harness.open("browser", "/", { token: null }), async (opened) => {
      const { page } = opened;
      await page.getByTestId("landing").waitFor();
      expect(await page.getByRole("heading", { level: 1 }).allTextContents()).toEqual(["The shared aircraft that remembers"]);
      // The sample log's button flies the next sector.
      await page.getByRole("button", { name: "Fly a sector" }).click();
      expect(await page.getByTestId("record-totals").textContent()).toBe("3.9 h · 4 sectors · 1 inspection due · 1 warning");
      await checkRoute(opened, "home-landing");
    });
  });

  it("signed out under the window is the welcome for this PC", async () => {
    await within(await harness.open("host", "/", { token: null }), async (opened) => {
      await opened.page.getByTestId("welcome").waitFor();
      expect(await opened.page.getByTestId("landing").count()).toBe(0);
      await checkRoute(opened, "home-welcome-host");
    });
  });

  it.each(["browser", "host"] as const)("signed in (%s) is the fleet desk", async (setting) => {
    // Set-up put away, so that the window's first page stays the desk.
    const bridge = { info: { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } } };
    await within(await harness.open(setting, "/", { bridge }), async (opened) => {
      const { page } = opened;
      await page.getByTestId("fleet-desk").waitFor();
      await page.getByText("2 airframes you fly, 1 of them yours, 0 booked now.").waitFor();
      expect(await page.getByTestId("tile-Flights-value").textContent()).toBe("17");
      expect(await page.getByTestId("tile-Hours-value").textContent()).toBe("25.6 h");
      // The feed's bodies are text: the markup in one shows as written.
      await page.getByText("Olga returned C-GOPS: <b>2 flights</b>, tech log entry 14.").waitFor();
      await page.getByText("1 unread notification").waitFor();
      const filters = await page.getByLabel("Show").locator("option").allTextContents();
      expect(filters).toEqual(setting === "host" ? ["All of yours", "On Corvane", "Only on this PC", "Flown at least once"] : ["All of yours", "Flown at least once"]);
      await page.getByRole("tab", { name: "Shared with you (1)" }).click();
      await page.getByRole("link", { name: "C-GOPS" }).waitFor();
      await checkRoute(opened, `home-desk-${setting}`);
    });
  });
});

describe("a signed-in pilot's first visit in a browser", () => {
  // The browser hydrates the prerendered landing (nothing remembers the pilot yet): its frame first,
  // the page inside it after, and the frame asks for /me as soon as it is live. On a slow machine
  // the answer came before the page hydrated, whose first render then drew the desk over the
  // landing's markup (React's hydration error #418). A slowed processor makes that order sure.
  it("hydrates the landing as it was prerendered, then turns to the desk", async () => {
    const slowed = async (page: Page) => {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 20 });
    };
    await within(await harness.open("browser", "/", { prepare: slowed }), async ({ page, errors }) => {
      expect(await page.locator("#root").getAttribute("data-prerendered")).toBe("/");
      await page.getByTestId("fleet-desk").waitFor({ timeout: 60_000 });
      await page.getByText("2 airframes you fly, 1 of them yours, 0 booked now.").waitFor({ timeout: 60_000 });
      expect(await page.getByTestId("landing").count()).toBe(0);
      expect(errors).toEqual([]);
    });
  }, 180_000);
});

describe("the public pages", () => {
  it.each([
    ["/", ["The shared aircraft that remembers", "Judged like an operator does", "Is it finished?", "3.0 h · 3 sectors · 1 inspection due · 0 warnings"]],
    ["/guide", ["Getting started", "Owners: share your airframe", "What never happens", "Get the app on your PC"]],
    ["/privacy", ["How your data is kept", "What the platform keeps", "Who runs it"]],
  ])("%s holds its text with scripts off", async (path, texts) => {
    await within(await harness.open("browser", path, { token: null, javaScriptEnabled: false }), async ({ page }) => {
      expect(await page.locator("#root").getAttribute("data-prerendered")).toBe(path);
      const shown = await page.locator("#root").innerText();
      for (const text of texts) expect(shown).toContain(text);
    });
  });

  it("the landing's scenes show their finished frames under reduced motion", async () => {
    await within(await harness.open("browser", "/", { token: null, reducedMotion: "reduce" }), async ({ page, errors }) => {
      const scene = (label: RegExp) => page.getByRole("img", { name: label });
      await expect.poll(() => scene(/^One aircraft, two pilots/).textContent()).toContain("13.9 h");
      const masthead = await scene(/^One aircraft, two pilots/).textContent();
      expect(masthead).toContain("11 sectors");
      expect(masthead).not.toContain("handed over to");
      await expect.poll(() => scene(/^The windshield/).textContent()).toContain("a lot of bugs");
      expect(await scene(/^The windshield/).textContent()).toContain("121 of 300 landings");
      await expect.poll(() => scene(/climbs out of LIMF/).textContent()).toContain("37,000 ft");
      expect(await scene(/climbs out of LIMF/).textContent()).toContain("cruising");
      await expect.poll(() => scene(/^Two landings judged/).textContent()).toContain("hard: inspection due");
      await expect.poll(() => scene(/^The fleet page/).textContent()).toContain("0:12 in the air");
      expect(errors).toEqual([]);
    });
  });

  it("a section caught rising shows its finished frame once the reader asks for reduced motion", async () => {
    await within(await harness.open("browser", "/", { token: null }), async ({ page }) => {
      await page.locator("#the-record").scrollIntoViewIfNeeded();
      await page.waitForFunction(() => document.querySelector("#the-record")?.classList.contains("is-in"));
      // Hold the section's rise where it stands, so that the switch below meets it in flight
      // however slow the machine is.
      const held = await page.evaluate(() => {
        const section = document.querySelector("#the-record")!;
        const rising = section.getAnimations({ subtree: true });
        for (const a of rising) a.pause();
        return rising.length;
      });
      expect(held).toBeGreaterThan(0);
      await page.emulateMedia({ reducedMotion: "reduce" });
      const shown = await page.evaluate(() => {
        const section = document.querySelector("#the-record")!;
        const faded = Array.from(section.querySelectorAll("*"))
          .filter((el) => getComputedStyle(el).opacity !== "1" || getComputedStyle(el).transform !== "none")
          .filter((el) => !el.closest("svg"))
          .map((el) => `${el.tagName.toLowerCase()}.${el.className}`);
        return { faded, moving: section.getAnimations({ subtree: true }).length };
      });
      expect(shown).toEqual({ faded: [], moving: 0 });
    });
  });

  it.each([
    ["browser", "/guide", null, "guide"],
    ["browser", "/guide", undefined, "guide"],
    ["host", "/guide", undefined, "guide"],
    ["browser", "/privacy", null, "privacy"],
    ["browser", "/privacy", undefined, "privacy"],
    ["host", "/privacy", undefined, "privacy"],
  ] as const)("%s %s (token %s)", async (setting, path, token, id) => {
    await within(await harness.open(setting, path, { token }), async (opened) => {
      await opened.page.getByTestId(id).waitFor();
      await checkRoute(opened, `${id}-${setting}${token === null ? "-signed-out" : ""}`);
    });
  });

  it("under the window the plug-in link points at the platform the program is set to", async () => {
    await within(await harness.open("host", "/guide", {}), async ({ page }) => {
      await page.getByRole("link", { name: "the plugin zip" }).click();
      await expect.poll(async () => (await bridgeCalls(page)).filter((c) => c.command === "open_url").map((c) => c.args)).toEqual([
        { url: `${harness.standIn.url}/releases/latest/plugin.zip` },
      ]);
    });
  });

  it("a member not yet welcomed can read the guide and the privacy notice, and nothing else", async () => {
    await within(await harness.open("browser", "/guide", { token: NEW_PILOT_TOKEN }), async ({ page }) => {
      await page.getByTestId("guide").waitFor();
      await page.getByRole("link", { name: "Back to the start" }).click();
      await page.getByTestId("before-you-fly").waitFor();
      expect(new URL(page.url()).pathname).toBe("/welcome");
    });
  });
});

describe("/welcome", () => {
  it("signed out shows the way in", async () => {
    await within(await harness.open("browser", "/welcome", { token: null }), async (opened) => {
      await opened.page.getByRole("heading", { name: "Sign in to see the way in" }).waitFor();
      await checkRoute(opened, "welcome-signed-out");
    });
  });

  it("a welcomed member goes on to the fleet", async () => {
    await within(await harness.open("browser", "/welcome", {}), async ({ page }) => {
      await page.getByTestId("fleet-desk").waitFor();
      expect(new URL(page.url()).pathname).toBe("/");
    });
  });

  it("under the window the form asks the names and leads to the set-up", async () => {
    await within(await harness.open("host", "/welcome", { token: NEW_PILOT_TOKEN }), async (opened) => {
      const { page } = opened;
      await page.getByTestId("before-you-fly").waitFor();
      await checkRoute(opened, "welcome-host");
      const go = page.getByRole("button", { name: "Continue" });
      await page.getByLabel("First name").fill("Nia");
      await page.getByLabel("Last name").fill("   ");
      await page.getByLabel("I read how my data is kept").check();
      expect(await go.isDisabled()).toBe(true);
      await page.getByLabel("Last name").fill("Comer");
      await page.getByLabel("Your handle alone, @newcomer").check();
      await go.click();
      await page.waitForURL((url) => url.pathname === "/setup");
      const prefs = await (await fetch(`${harness.standIn.url}/api/v1/me/preferences`, { headers: { authorization: `Bearer ${NEW_PILOT_TOKEN}` } })).json();
      expect(prefs).toMatchObject({ name_shown: "handle", seen_by: "members", picture_shown: true });
      const me = await (await fetch(`${harness.standIn.url}/api/v1/me`, { headers: { authorization: `Bearer ${NEW_PILOT_TOKEN}` } })).json();
      expect(me.user).toMatchObject({ first_name: "Nia", last_name: "Comer" });
      expect(me.user.welcomed_at).not.toBeNull();
    });
  });
});
