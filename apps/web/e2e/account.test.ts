// The account page and the administration panel, in a browser and under the program's window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeCalls } from "./support/bridge";
import { checkRoute, startHarness, within, type Harness } from "./support/routes";
import { ADMIN_TOKEN, LEAVER_TOKEN } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

describe("/account", () => {
  it.each([
    ["browser", null, "account-signed-out"],
    ["browser", undefined, "account-browser"],
    ["host", undefined, "account-host"],
  ] as const)("%s (token %s)", async (setting, token, name) => {
    await within(await harness.open(setting, "/account", { token }), async (opened) => {
      const { page } = opened;
      await page.getByTestId(token === null ? "account-signed-out" : "account").waitFor();
      if (token !== null) {
        await page.getByText("Kim E.").waitFor();
        await page.getByText("Discord shared no e-mail address, so there is nowhere to send them.").waitFor();
        expect(await page.getByLabel("Also by e-mail").isDisabled()).toBe(true);
      }
      await checkRoute(opened, name);
    });
  });

  it("a preference goes alone, the moment it changes", async () => {
    await within(await harness.open("browser", "/account", {}), async ({ page }) => {
      await page.getByLabel("Show my name to the others").waitFor();
      const sent: unknown[] = [];
      page.on("request", (r) => {
        if (r.method() === "PATCH" && r.url().endsWith("/api/v1/me/preferences")) sent.push(r.postDataJSON());
      });
      await page.getByLabel("Show my name to the others").click();
      await expect.poll(() => page.getByLabel("Show my name to the others").isChecked()).toBe(false);
      expect(sent).toEqual([{ crew_named: false }]);
    });
  });

  it("an owner's deletion is refused with the platform's words and nothing is cleared", async () => {
    await within(await harness.open("browser", "/account", {}), async ({ page }) => {
      const remove = page.getByRole("button", { name: "Delete my account" });
      await page.getByLabel("Type your handle to confirm").fill("kestre");
      expect(await remove.isDisabled()).toBe(true);
      await page.getByLabel("Type your handle to confirm").fill("  KESTREL ");
      await remove.click();
      await page.getByText("hand over or retire the airframes you own first: N650KE").waitFor();
      expect(await page.getByTestId("account").count()).toBe(1);
    });
  });

  it("under the window a deletion also signs the program out, and the home page turns to its signed-out face", async () => {
    await within(await harness.open("host", "/account", { token: LEAVER_TOKEN }), async ({ page }) => {
      await page.getByLabel("Type your handle to confirm").fill("leaver");
      await page.getByRole("button", { name: "Delete my account" }).click();
      await page.getByTestId("welcome").waitFor();
      expect(new URL(page.url()).pathname).toBe("/");
      expect((await bridgeCalls(page)).some((c) => c.command === "logout")).toBe(true);
    });
  });
});

describe("/admin", () => {
  it.each([
    ["browser", null, "Sign in to continue.", "admin-signed-out"],
    ["browser", undefined, "This page is for administrators.", "admin-not-admin"],
  ] as const)("%s (token %s) says %s", async (setting, token, line, name) => {
    await within(await harness.open(setting, "/admin", { token }), async (opened) => {
      await opened.page.getByText(line).waitFor();
      await checkRoute(opened, name);
    });
  });

  it.each(["browser", "host"] as const)("the panel for an administrator (%s)", async (setting) => {
    await within(await harness.open(setting, "/admin?tab=anything", { token: ADMIN_TOKEN }), async (opened) => {
      const { page } = opened;
      await page.getByTestId("admin").waitFor();
      await page.getByRole("table", { name: "Users" }).waitFor();
      await page.getByText("5.0 MB").waitFor();
      await checkRoute(opened, `admin-${setting}`);
    });
  });

  it("shows every platform text as text, the pilots' reports included", async () => {
    await within(await harness.open("browser", "/admin?tab=errors", { token: ADMIN_TOKEN }), async (opened) => {
      const { page } = opened;
      await page.getByText(`<img src=x onerror="document.title='owned'">could not read the state`).waitFor();
      expect(await page.locator("#root img[src='x']").count()).toBe(0);
      expect(await page.title()).not.toBe("owned");
      const seeded = page.getByTestId("client-error-row").filter({ hasText: "could not read the state" });
      expect(await seeded.getAttribute("title")).toBe('{"path":"/pc"}');
      await page.getByText("410 gone").waitFor();
      await page.getByRole("link", { name: "Refused returns" }).click();
      await page.getByText("version 15 does not follow 13 <b>bold</b>").waitFor();
      await checkRoute(opened, "admin-errors");
    });
  });

  it("a search keeps its text without the spaces around it across the tabs", async () => {
    await within(await harness.open("browser", "/admin", { token: ADMIN_TOKEN }), async ({ page }) => {
      await page.getByRole("searchbox", { name: "Search" }).fill("  kestrel ");
      await page.getByRole("button", { name: "Search" }).click();
      await page.waitForURL((u) => u.searchParams.get("q") === "kestrel");
      await expect.poll(() => page.getByRole("table", { name: "Users" }).locator("tbody tr").count()).toBe(1);
      await page.getByRole("link", { name: "Booked aircraft" }).click();
      await page.waitForURL((u) => u.searchParams.get("tab") === "leases" && u.searchParams.get("q") === "kestrel");
      expect(await page.getByRole("searchbox").count()).toBe(0);
    });
  });

  it("revokes a booking, and a second revoke of it is refused while the list is asked again", async () => {
    const lease = await fetch(`${harness.standIn.url}/api/v1/airframes/af-oscar/lease`, {
      method: "POST", headers: { authorization: `Bearer ${ADMIN_TOKEN}`, "content-type": "application/json" }, body: "{}",
    });
    expect(lease.status).toBe(201);
    await within(await harness.open("browser", "/admin?tab=leases", { token: ADMIN_TOKEN }), async (opened) => {
      const { page, context } = opened;
      await page.getByTestId("lease-row").waitFor();
      await checkRoute(opened, "admin-leases");
      // The list's own refreshes are held until the click: one that came between the revoke below
      // and the click (on a slow machine the page's refresh can fall between them) would take the
      // row, and its button, away first.
      let release = () => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      await context.route(/\/api\/v1\/admin\/leases\?/, async (route) => {
        await held;
        await route.continue();
      });
      const { id } = (await lease.json()) as { id: string };
      await fetch(`${harness.standIn.url}/api/v1/admin/leases/${id}:revoke`, { method: "POST", headers: { authorization: `Bearer ${ADMIN_TOKEN}` } });
      await page.getByRole("button", { name: "Revoke" }).click();
      release();
      await page.getByText("the booking has ended already").waitFor();
      await expect.poll(() => page.getByTestId("lease-row").count()).toBe(0);
    });
  });

  it("posts a notice as its preview shows it", async () => {
    await within(await harness.open("browser", "/admin?tab=notice", { token: ADMIN_TOKEN }), async (opened) => {
      const { page } = opened;
      const post = page.getByRole("button", { name: "Post to the pilots" });
      await page.getByTestId("notice-form").waitFor();
      await checkRoute(opened, "admin-notice");
      await page.getByLabel("Incident").check();
      await page.getByLabel("Title").fill("   ");
      await page.getByLabel("Text").fill("Returns are refused.\n\nWe are on it.");
      expect(await post.isDisabled()).toBe(true);
      await page.getByLabel("Title").fill(" Returns refused ");
      expect(await page.getByTestId("notice-preview").locator("p.notice-line").allTextContents()).toEqual(["Returns are refused.", "", "We are on it."]);
      await post.click();
      await page.getByText("Posted: Returns refused").waitFor();
      expect(await page.getByLabel("Title").inputValue()).toBe("");
    });
  });
});
