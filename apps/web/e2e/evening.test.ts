// A pilot's first evening under the program's window, page by page: the rail and the crumbs agree,
// the return lands on the logbook, the flight's steps say what is true, the times read in their forms,
// and a narrow window keeps the booking in reach. Screenshots at 1280 px go to test-results/.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { emit } from "./support/bridge";
import { AIRFRAME_SEED } from "./support/airframeSeed";
import { answer } from "./support/bridge";
import { SHOTS, startHarness, within, type Harness } from "./support/routes";
import { PILOT_TOKEN } from "./support/seed";

// Two airframes the reader shared before any return: no version on the platform. N650DM is booked
// by the reader, N650DN by nobody.
const FIRST_UUID = "f1f1f1f1f1f1f1f1f1f1f1f1";
const NEW_UUID = "f2f2f2f2f2f2f2f2f2f2f2f2";
const FRESH_UUID = "f3f3f3f3f3f3f3f3f3f3f3f3";
const unreturned = (id: string, hs: string, reg: string, msn: number, pages: object) => ({
  id, identity: { hs_uuid: hs, reg, msn, selcal: "", livery: "", cl650_version: "1.8.2" }, name: "", owner: "m-pilot", members: [],
  visibility: "public", join_policy: "invite", pages,
});
const SEED = {
  ...AIRFRAME_SEED,
  airframes: [
    ...AIRFRAME_SEED.airframes,
    unreturned("af-first", FIRST_UUID, "N650DM", 6301, { lease: { holder: "m-pilot", acquired_in_min: 0 } }),
    unreturned("af-new", NEW_UUID, "N650DN", 6302, {}),
    unreturned("af-fresh", FRESH_UUID, "N650DF", 6303, {}),
  ],
};
const pcRow = (uuid: string, reg: string, id: string, lease: object | null) => ({
  uuid, reg, msn: 6301, livery: "", index: 0, classification: "shared_by_me", is_parked: true, cl650_version: "1.8.2", flights: 0,
  platform: { id }, error: null, on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
  local: { platform_id: id, reg, lease, installed: null, last_checkin_seq: null, condition: null },
});
const HELD = { id: "l-first", token: 1, acquired_at: "2026-12-17T20:00:00Z", expires_at: "2099-01-01T00:00:00Z", max_until: "2099-01-01T00:00:00Z", base_version_id: null };

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(SEED);
});
afterAll(async () => {
  await harness?.stop();
});

// N651EC: nobody holds it and its newest entry is the reader's.
const ECHO = {
  uuid: "a1a1a1a1a1a1a1a1a1a1a1a1", reg: "N651EC", msn: 6201, livery: "", index: 0, classification: "shared_by_me", is_parked: true, cl650_version: "1.8.2",
  flights: 3, platform: { id: "af-echo" }, error: null, on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
  local: { platform_id: "af-echo", lease: null, last_checkin_seq: 3 },
};
const SET_UP = { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } };

describe("after the return", () => {
  it("the page moves from the overview to the airframe's logbook, its content with its crumbs", async () => {
    await within(await harness.open("host", "/airframes/af-echo", { bridge: { answers: { status: [ECHO] } } }), async ({ page }) => {
      await page.getByTestId("overview").waitFor();
      const outcome = { entry: 3, flights_added: 0, flights_attributed: 0, recordings_read: 0, files: 12, still_yours: false };
      await emit(page, "session", { kind: "done", hs_uuid: ECHO.uuid, summary: "Returned N651EC: entry 3", outcome });
      await page.waitForURL((u) => u.pathname === "/airframes/af-echo/ledger");
      await page.getByTestId("ledger").waitFor();
      expect(await page.getByTestId("overview").count()).toBe(0);
      expect(await page.getByRole("navigation", { name: "Breadcrumb" }).innerText()).toMatch(/Fleet\s*\/\s*N651EC\s*\/\s*Logbook/);
      await page.screenshot({ path: join(SHOTS, "evening-return-logbook.png") });
    });
  });

  it("while the logbook's page is on its way, the crumbs and the rail name the page on screen", async () => {
    await within(await harness.open("host", "/airframes/af-echo", { bridge: { answers: { status: [ECHO] } } }), async ({ page }) => {
      await page.getByTestId("overview").waitFor();
      // The logbook's code is held back: the page stays on the overview meanwhile.
      let release = () => {};
      const held = new Promise<void>((done) => (release = done));
      let asked = () => {};
      const asking = new Promise<void>((done) => (asked = done));
      await page.route(/\/assets\/airframes\._id\.ledger-[^/]*\.js$/, async (route) => {
        asked();
        await held;
        await route.continue();
      });
      const bar = page.getByRole("navigation", { name: "Breadcrumb" });
      const outcome = { entry: 3, flights_added: 0, flights_attributed: 0, recordings_read: 0, files: 12, still_yours: false };
      await emit(page, "session", { kind: "done", hs_uuid: ECHO.uuid, summary: "Returned N651EC: entry 3", outcome });
      // The move has begun: the logbook's code is asked for.
      await asking;
      expect([await page.getByTestId("overview").count(), (await bar.innerText()).replace(/\s+/g, " ")]).toEqual([1, "Fleet / N651EC"]);
      release();
      await page.getByTestId("ledger").waitFor();
      await expect.poll(async () => (await bar.innerText()).replace(/\s+/g, " ")).toBe("Fleet / N651EC / Logbook");
    });
  });
});

describe("the rail", () => {
  it.each([
    ["/airframes/af-echo", "Fleet", "Fleet / N651EC"],
    ["/airframes/af-echo/ledger", "Fleet", "Fleet / N651EC / Logbook"],
    ["/airframes/", "Marketplace", "Marketplace"],
    ["/", "Fleet", "Fleet"],
  ])("on %s marks %s, as the crumbs say %s", async (path, link, crumbs) => {
    await within(await harness.open("host", path, { bridge: { info: SET_UP, answers: { status: [ECHO] } } }), async ({ page }) => {
      const rail = page.getByRole("navigation", { name: "Operations" });
      await rail.waitFor();
      const bar = page.getByRole("navigation", { name: "Breadcrumb" });
      await expect.poll(async () => (await bar.innerText()).replace(/\s+/g, " ")).toBe(crumbs);
      await expect.poll(() => rail.locator(".navlink-active").allInnerTexts()).toEqual([link]);
      expect(await rail.locator("[aria-current=page]").allInnerTexts()).toEqual([link]);
      if (path === "/airframes/af-echo") await page.screenshot({ path: join(SHOTS, "evening-rail-airframe.png") });
    });
  });
});

describe("a narrow window", () => {
  it("at 960 px the fleet table keeps the booking button in view, without a sideways scroll", async () => {
    const viewport = { width: 960, height: 800 };
    await within(await harness.open("host", "/", { viewport, bridge: { info: SET_UP, answers: { status: [ECHO] } } }), async ({ page }) => {
      const table = page.getByTestId("fleet-table").first();
      const book = page.getByTestId("row-N651EC").getByRole("button", { name: "Book the aircraft" });
      await book.waitFor();
      await book.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SHOTS, "evening-fleet-960.png") });
      const box = await book.boundingBox();
      expect(box!.x + box!.width).toBeLessThanOrEqual(viewport.width);
      // At 1280 px every column is there.
      await page.setViewportSize({ width: 1280, height: 800 });
      await expect.poll(() => page.getByTestId("row-N651EC").getByTestId("fleet-counts").isVisible()).toBe(false);
      expect(await table.evaluate((t) => t.querySelectorAll("thead th").length)).toBe(10);
      expect(await table.evaluate((t) => [...t.querySelectorAll("thead th")].every((th) => th.getBoundingClientRect().width > 0))).toBe(true);
      await page.setViewportSize(viewport);
      expect(await table.evaluate((t) => t.parentElement!.scrollWidth <= t.parentElement!.clientWidth)).toBe(true);
      expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);
      // The counts the narrow table leaves out are in the airframe's cell.
      expect(await page.getByTestId("row-N651EC").getByTestId("fleet-counts").textContent()).toMatch(/^[\d.,]+ h · \d+ flights · .+ · \d+ members$/);
    });
  });
});

describe("the first booking of an airframe with no version on the platform", () => {
  it("the steps say what is true, before the session and while it runs; one step is now", async () => {
    const row = pcRow(FIRST_UUID, "N650DM", "af-first", HELD);
    await within(await harness.open("host", "/airframes/af-first", { bridge: { info: SET_UP, answers: { status: [row] } } }), async ({ page }) => {
      const steps = page.getByTestId("flight-steps");
      await steps.waitFor();
      const installed = steps.locator("li").nth(1);
      const expected = "N650DM has no entry on the platform yet: it flies with the files already on this PC, and your first return from here writes its first entry.";
      await expect.poll(() => installed.textContent()).toContain(expected);
      expect(await installed.getAttribute("data-state")).toBe("done");
      expect(await steps.locator("li[data-state=now]").count()).toBe(1);
      expect(await steps.textContent()).not.toContain("Book the aircraft");
      // The card offers what the steps name: the watch, not a second booking.
      const card = page.getByTestId("on-this-pc");
      await card.getByRole("button", { name: "Start the watch again" }).waitFor();
      expect(await card.getByRole("button", { name: "Book the aircraft" }).count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, "evening-first-booking-steps.png"), fullPage: true });

      // The session runs: the same steps.
      await page.evaluate(() => (window as unknown as { __bridge: { info(f: object): void } }).__bridge.info({ session: { hs_uuid: "f1f1f1f1f1f1f1f1f1f1f1f1", reg: "N650DM", watch: false } }));
      await card.getByText("session running").waitFor();
      expect(await installed.textContent()).toContain(expected);
      expect(await steps.locator("li[data-state=now]").count()).toBe(1);
    });
  });

  it("the refused check-out's note says the booking is taken and what comes next", async () => {
    const row = pcRow(NEW_UUID, "N650DN", "af-new", null);
    await within(await harness.open("host", "/airframes/af-new", { bridge: { info: SET_UP, answers: { status: [row] } } }), async ({ page }) => {
      const card = page.getByTestId("on-this-pc");
      await card.getByRole("button", { name: "Book the aircraft" }).waitFor();
      await answer(page, "checkout", { refuse: "N650DN has no version on the platform" });
      await card.getByRole("button", { name: "Book the aircraft" }).click();
      const note = page.getByTestId("on-this-pc-note");
      await note.waitFor();
      expect(await note.textContent()).toBe(
        "N650DN has no version on the platform. The booking is yours, and the aircraft flies with the files already on this PC: press Start the watch again on the airframe's page, then start X-Plane; your first return from here writes its first entry.",
      );
      await page.screenshot({ path: join(SHOTS, "evening-first-booking-note.png") });
    });
  });
});

describe("the forms of the times", () => {
  it("a reader with a 12-hour locale sees this PC's clock times in that form and the returns' dates as the program gives them", async () => {
    // A lease that ends at 20:34 UTC today, on a reader's clock in UTC with an American locale.
    const now = new Date();
    const ends = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate(), 20, 34));
    const row = pcRow(FIRST_UUID, "N650DM", "af-first", { ...HELD, expires_at: ends.toISOString() });
    const outbox = { pending: [{ path: "/o/e1", id: "e1", hs_uuid: FIRST_UUID, reg: "N650DM", platform_id: "af-first", created_at: "2026-12-17T20:34:38Z", attempts: 0, last_error: null, files: 812, bytes: 48 * 1_048_576, uploaded: null }], conflicts: [] };
    const options = { locale: "en-US", timezoneId: "UTC", bridge: { info: SET_UP, answers: { status: [row], outbox } } };
    await within(await harness.open("host", "/airframes/af-first", options), async ({ page }) => {
      const card = page.getByTestId("on-this-pc");
      await expect.poll(() => card.getByTestId("on-this-pc-status").textContent()).toMatch(/^yours until (\w{3}, \w{3} \d+ )?08:34 PM/);
      // The platform's times stay in UTC, on the 24-hour clock.
      expect(await page.getByTestId("utc-clock").textContent()).toMatch(/^\d{2}:\d{2}:\d{2} UTC$/);
      await page.screenshot({ path: join(SHOTS, "evening-one-form.png") });
    });
    await within(await harness.open("host", "/pc/returns", options), async ({ page }) => {
      const entry = page.getByTestId("outbox-entry");
      await entry.waitFor();
      expect(await entry.textContent()).toContain("812 files, 48.0 MB, packed 2026-12-17T20:34:38Z, not uploaded");
      await page.screenshot({ path: join(SHOTS, "evening-one-form-returns.png") });
    });
  });
});

describe("relative times", () => {
  it("run on one clock: the badge, the Now card and the steps say the same, and move on", async () => {
    // Booked just now, so that the times read in seconds.
    const booked = await fetch(`${harness.standIn.url}/api/v1/airframes/af-fresh/lease`, {
      method: "POST",
      headers: { authorization: `Bearer ${PILOT_TOKEN}`, "content-type": "application/json" },
      body: "{}",
    });
    expect(booked.status).toBe(201);
    const row = pcRow(FRESH_UUID, "N650DF", "af-fresh", HELD);
    await within(await harness.open("host", "/airframes/af-fresh", { bridge: { info: SET_UP, answers: { status: [row] } } }), async ({ page }) => {
      const read = () =>
        page.evaluate(() => {
          const body = document.body.innerText;
          const badge = /Booked by Kim Estrel, (\d+) s ago/.exec(body)?.[1];
          const card = /booked (\d+) s ago/.exec(body)?.[1];
          const step = /Yours since (\d+) s ago/.exec(body)?.[1];
          return [badge, card, step].map((n) => (n === undefined ? -1 : Number(n)));
        });
      await expect.poll(async () => (await read())[0]).toBeGreaterThanOrEqual(0);
      const first = (await read())[0]!;
      // Seconds later the times have moved on, all together.
      await expect.poll(async () => (await read())[0]).toBeGreaterThanOrEqual(first + 3);
      const [badge, card, step] = await read();
      expect([card, step]).toEqual([badge, badge]);
      await page.screenshot({ path: join(SHOTS, "evening-relative-times.png") });
    });
  });
});
