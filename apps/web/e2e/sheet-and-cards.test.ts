// The sector's technical log sheet, the On this PC card's slot lines and notes, the done note's
// hand-over call, the recent flights, the transfers without a registration, the account's blank
// names and the pages' landmarks and headings, against the stand-in in Chromium. The route checks
// keep each view's screenshots at 1280 and 390 px (test-results/).
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AIRFRAME_SEED, heldRow, MINE_HS_UUID } from "./support/airframeSeed";
import { emit } from "./support/bridge";
import { checkRoute, SHOTS, startHarness, within, type Harness } from "./support/routes";
import { PILOT_TOKEN } from "./support/seed";

const DAY = 24 * 60;

// N657SH: the reader's own, booked by the reader, with a sector whose sheet has a defect of each
// kind, the maintenance lines and a fuel uplift; and an airframe without a registration.
const SEED = {
  ...AIRFRAME_SEED,
  airframes: [
    ...AIRFRAME_SEED.airframes,
    {
      id: "af-sheet", identity: { hs_uuid: "f6f6f6f6f6f6f6f6f6f6f6f6", reg: "N657SH", msn: 6207, selcal: "", livery: "", cl650_version: "1.8.2" },
      name: "Sierra Hotel", owner: "m-pilot", members: [{ id: "m-other", role: "pilot" }], visibility: "public", join_policy: "open",
      pages: {
        lease: { holder: "m-pilot", acquired_in_min: -30 },
        flights: [
          { id: "fs-2", takeoff_utc: -DAY, landing_utc: -DAY + 70, takeoff_icao: "EDDF", landing_icao: "LFPG", enroute_min: 58, fuel_takeoff_lb: 9800, fuel_used_lb: 3100, pilot: "Kim Estrel", has_track: true, exceedances: 1, landing_severity: "firm", landing_g: 1.62, landing_vs_fpm: -512.4, crew: [] },
          { id: "fs-1", takeoff_utc: -2 * DAY, landing_utc: -2 * DAY + 80, takeoff_icao: "LFPG", landing_icao: "EDDF", enroute_min: 66, fuel_takeoff_lb: 10400, fuel_used_lb: 3350, pilot: "Kim Estrel", has_track: true, exceedances: 0, crew: [] },
        ],
        tech_log: [
          { id: "s-4", flight_id: "fs-2", kind: "hard_landing", state: "open", severity: "inspection", component: "landing_gear", text: "Firm landing at 1.62 g: gear inspection due", at: -DAY + 70 },
          { id: "s-3", flight_id: "fs-2", kind: "crew_defect", state: "acknowledged", severity: "warning", component: "ice_protection", text: "Left windshield heat slow to come on after start", at: -DAY + 75, pilot: { name: "Kim Estrel" }, closed_by: "Olly Other", closed_at: "2026-12-15T10:00:00Z" },
          { id: "s-2", flight_id: "fs-2", kind: "crew_observation", state: "open", severity: "note", component: "cabin", text: "Cabin a little warm on the ground", at: -DAY + 75, pilot: { name: "Kim Estrel" } },
          { id: "s-1", flight_id: "fs-2", kind: "fuel_uplift", state: "closed", severity: "note", component: "fuel", text: "Fuel uplift", at: -DAY - 20, figures: { added_kg: 1850 } },
          { id: "s-0", flight_id: "fs-2", kind: "job", state: "closed", severity: "note", component: "exterior", text: "Exterior wash", at: -DAY + 90, figures: { action: "wash_exterior" }, closed_by: "Olly Other" },
        ],
      },
    },
    {
      id: "af-noreg", identity: { hs_uuid: "a7a7a7a7a7a7a7a7a7a7a7a7", reg: "", msn: 6208, selcal: "", livery: "", cl650_version: "1.8.2" },
      name: "", owner: "m-pilot", members: [{ id: "m-other", role: "captain" }], visibility: "public", join_policy: "open",
    },
  ],
};

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(SEED);
});
afterAll(async () => {
  await harness?.stop();
});

const WIDTHS = [
  ["1280", { width: 1280, height: 900 }],
  ["390", { width: 390, height: 844 }],
] as const;

/** The heading levels of the page in order, and how many main landmarks it has. */
async function outline(page: Page): Promise<{ mains: number; skips: string[] }> {
  return page.evaluate(() => {
    const levels = [...document.querySelectorAll("h1, h2, h3, h4, h5, h6")]
      .filter((h) => (h as HTMLElement).offsetParent !== null || getComputedStyle(h).position === "fixed")
      .map((h) => ({ level: Number(h.tagName[1]), text: h.textContent ?? "" }));
    const skips: string[] = [];
    for (let k = 1; k < levels.length; k++) if (levels[k]!.level > levels[k - 1]!.level + 1) skips.push(`h${levels[k - 1]!.level} "${levels[k - 1]!.text}" then h${levels[k]!.level} "${levels[k]!.text}"`);
    return { mains: document.querySelectorAll("main, [role=main]").length, skips };
  });
}

describe("the sector's technical log sheet", () => {
  it.each(WIDTHS)("at %s px: the facts, the numbered defects, the maintenance lines, and the box that takes the focus", async (width, viewport) => {
    await within(await harness.open("browser", "/airframes/af-sheet/flights/fs-2", { viewport }), async (opened) => {
      const { page } = opened;
      await page.getByTestId("flight-strip").waitFor();
      await page.getByTestId("flight-strip").getByRole("button", { name: "Write on the sheet" }).click();
      const sheet = page.getByTestId("tech-log-sheet");
      await sheet.getByRole("heading", { name: "Aircraft technical log" }).waitFor();
      await page.waitForFunction(() => document.activeElement?.hasAttribute("data-sheet-entry") === true);
      expect(new URL(page.url()).searchParams.get("tab")).toBe("log");
      const facts = await sheet.getByTestId("sheet-facts").innerText();
      expect(facts).toContain("N657SH");
      expect(facts).toContain("EDDF to LFPG");
      expect(facts).toContain("4,445 kg at departure, 1,850 kg uplifted, 3,039 kg on arrival");
      const rows = await sheet.getByTestId("sheet-defects").locator("tbody tr").evaluateAll((trs) => trs.map((tr) => tr.querySelector("td")!.textContent + " " + tr.querySelectorAll("td")[2]!.textContent));
      expect(rows).toEqual(["1 open: a job closes it", "2 open", "3 Acknowledged by Olly Other, 15 Dec 2026, 10:00 UTC"]);
      expect(await sheet.getByTestId("sheet-maintenance").innerText()).toMatch(/^Exterior wash by Olly Other, \d\d \w{3} \d{4}, \d\d:\d\d UTC$/);
      expect(await outline(page)).toEqual({ mains: 1, skips: [] });
      await checkRoute(opened, `sheet-${width}`);
    });
  });

  it("a sector with nothing on its sheet says Nil, and a pilot who has not the aircraft sees no box", async () => {
    await within(await harness.open("browser", "/airframes/af-echo/flights/f-2?tab=log"), async ({ page }) => {
      const sheet = page.getByTestId("tech-log-sheet");
      await sheet.getByTestId("sheet-nil").waitFor();
      expect(await sheet.getByTestId("sheet-nil").textContent()).toMatch(/^Nil\. Nothing was judged on this flight/);
      expect(await sheet.getByTestId("sheet-write").count()).toBe(0);
    });
  });
});

describe("the recent flights and the logbook's landing column", () => {
  it.each(WIDTHS)("at %s px: the landing cell, the route as a link, and a row opened from the keyboard", async (width, viewport) => {
    await within(await harness.open("browser", "/airframes/af-sheet", { viewport }), async (opened) => {
      const { page } = opened;
      const recent = page.getByRole("region", { name: "Recent flights" });
      await recent.locator("tbody tr").first().waitFor();
      expect(await recent.getByRole("columnheader", { name: "Landing" }).count()).toBe(1);
      expect(await recent.locator("tbody tr").first().locator("td").nth(5).textContent()).toBe("firm1.62 g, -512 ft/min");
      await checkRoute(opened, `recent-flights-${width}`);
      const route = recent.getByRole("link", { name: "EDDF to LFPG" });
      await route.focus();
      await page.keyboard.press("Enter");
      await page.waitForURL((u) => u.pathname === "/airframes/af-sheet/flights/fs-2");
    });
  });

  it("the airframe's Logbook tab shows the same landing cell", async () => {
    await within(await harness.open("browser", "/airframes/af-sheet/ledger"), async ({ page }) => {
      const ledger = page.getByTestId("ledger");
      await ledger.locator("tbody tr").first().waitFor();
      expect(await ledger.locator("tbody tr").first().locator("td").nth(4).textContent()).toBe("firm1.62 g, -512 ft/min");
    });
  });
});

describe("the On this PC card", () => {
  // A slot that began five minutes before the test and ends 25 minutes after it, and its start.
  const slot = (over: object) => {
    const starts = new Date(Date.now() - 5 * 60_000);
    const record = { id: "s-x", starts_at: starts.toISOString(), ends_at: new Date(starts.getTime() + 30 * 60_000).toISOString(), extended_min: 0, ...over };
    return [record, starts.toISOString().slice(11, 16)] as const;
  };

  it.each(WIDTHS)("at %s px: another pilot's slot warns the pilot who has the aircraft here", async (width, viewport) => {
    const [planned, hhmm] = slot({ state: "planned", yours: false, pilot: { id: "m-other", handle: "olly", name: "Olly Other" } });
    const row = heldRow({ id: "af-mine", slot: planned });
    await within(await harness.open("host", "/airframes/af-mine", { viewport, bridge: { answers: { status: [row] } } }), async (opened) => {
      const { page } = opened;
      const alert = page.getByTestId("on-this-pc-next-slot");
      await alert.waitFor();
      expect(await alert.textContent()).toBe(`Next slot ${hhmm} UTC for Olly Other: be parked and out of X-Plane by then, or their slot waits and lapses.`);
      await checkRoute(opened, `slot-next-${width}`);
    });
  });

  it.each(WIDTHS)("at %s px: the reader's open slot counts down with ten more minutes", async (width, viewport) => {
    const [open, hhmm] = slot({ state: "open", yours: true, pilot: { id: "m-pilot", handle: "kestrel", name: "Kim Estrel" } });
    const row = heldRow({ id: "af-mine", slot: open });
    await within(await harness.open("host", "/airframes/af-mine", { viewport, bridge: { answers: { status: [row] } } }), async (opened) => {
      const { page } = opened;
      const line = page.getByTestId("on-this-pc-slot");
      await line.waitFor();
      expect(await line.textContent()).toMatch(new RegExp(`^booked for you by your slot since ${hhmm} UTC · start X-Plane and fly within \\d+:\\d\\dTen more minutes$`));
      await line.getByRole("button", { name: "Keep N653MN ten more minutes" }).waitFor();
      await checkRoute(opened, `slot-open-${width}`);
    });
  });

  it("a watch that ends at once says so and why; a session started later clears a refusal", async () => {
    const row = heldRow({ id: "af-mine" });
    await within(await harness.open("host", "/airframes/af-mine", { bridge: { answers: { status: [row] } } }), async ({ page }) => {
      await page.getByTestId("on-this-pc").waitFor();
      await emit(page, "session", { kind: "started", hs_uuid: MINE_HS_UUID, reg: "N653MN" });
      await emit(page, "session", { kind: "failed", hs_uuid: MINE_HS_UUID, error: "N653MN is in exterior wash for another 774 s", held: false });
      const note = page.getByTestId("on-this-pc-note");
      await note.waitFor();
      expect([await note.textContent(), await note.getAttribute("role")]).toEqual(["The watch ended: N653MN is in exterior wash for another 774 s", "alert"]);
      await emit(page, "session", { kind: "started", hs_uuid: MINE_HS_UUID, reg: "N653MN" });
      await note.waitFor({ state: "detached" });
    });
  });
});

describe("the done note after a return", () => {
  it.each(WIDTHS)("at %s px: carries the hand-over call for the airframe", async (width, viewport) => {
    // N651EC: nobody holds it and its newest entry is the reader's, so the hand-over is due.
    const row = { uuid: "a1a1a1a1a1a1a1a1a1a1a1a1", reg: "N651EC", classification: "shared_by_me", on_machine: true, platform: { id: "af-echo" }, local: { platform_id: "af-echo", lease: null, last_checkin_seq: 3 } };
    await within(await harness.open("host", "/pc", { viewport, bridge: { answers: { status: [row] } } }), async (opened) => {
      const { page } = opened;
      await page.getByTestId("this-pc").waitFor();
      const outcome = { entry: 3, flights_added: 0, flights_attributed: 0, recordings_read: 1, files: 12, still_yours: false };
      await emit(page, "session", { kind: "done", hs_uuid: row.uuid, summary: "Returned N651EC: entry 3", outcome });
      await page.waitForURL((u) => u.pathname === "/airframes/af-echo/ledger");
      const note = page.getByTestId("after-return-done");
      const call = note.getByRole("region", { name: "The handover for the next pilot" });
      await call.getByLabel(/^Handover of N651EC, for the next pilot/).waitFor();
      await call.getByRole("button", { name: "Write the handover" }).waitFor();
      await checkRoute(opened, `done-note-${width}`);
      // The page below is the long logbook: the note is kept on its own as well.
      await page.emulateMedia({ colorScheme: "light" });
      await note.screenshot({ path: join(SHOTS, `done-note-${width}-note.png`) });
    });
  });
});

describe("a transfer of an airframe without a registration", () => {
  it("names the airframe by its id", async () => {
    const made = await fetch(`${harness.standIn.url}/api/v1/airframes/af-noreg/transfer`, {
      method: "POST",
      headers: { authorization: `Bearer ${PILOT_TOKEN}`, "content-type": "application/json" },
      body: JSON.stringify({ to: "olly" }),
    });
    const record = (await made.json()) as { reg: unknown };
    expect([made.status, record.reg]).toEqual([200, null]);
    await within(await harness.open("browser", "/transfers"), async (opened) => {
      const { page } = opened;
      const link = page.getByTestId("transfers").getByRole("link", { name: "af-noreg" });
      await link.waitFor();
      expect(await link.getAttribute("href")).toBe("/airframes/af-noreg");
      await checkRoute(opened, "transfers-no-reg");
    });
  });
});

describe("the account's blank names", () => {
  it("sends nothing and says why", async () => {
    await within(await harness.open("browser", "/account"), async ({ page }) => {
      await page.getByTestId("account").waitFor();
      await page.getByTestId("splash").waitFor({ state: "detached" });
      // The form holds the account's own names once it has read them; then the name is blanked.
      const first = page.getByLabel("First name", { exact: true });
      await expect.poll(() => first.inputValue()).not.toBe("");
      await first.fill("   ");
      await expect.poll(() => first.inputValue()).toBe("   ");
      const before = ((await (await fetch(`${harness.standIn.url}/__control/requests`)).json()) as { method: string; path: string }[]).length;
      await page.getByRole("button", { name: "Save", exact: true }).click();
      expect(await page.getByTestId("names-missing").textContent()).toBe("Type your first name: a name of blanks only is empty, and the platform keeps both.");
      const sent = (await (await fetch(`${harness.standIn.url}/__control/requests`)).json()) as { method: string; path: string }[];
      expect(sent.slice(before).filter((r) => r.method === "PATCH" && r.path === "/api/v1/me")).toEqual([]);
    });
  });
});

describe("one main landmark and headings that do not skip", () => {
  it.each([
    ["the flight page", "/airframes/af-echo/flights/f-2", "flight-strip"],
    ["the logbook", "/logbook", "logbook"],
    ["the members", "/airframes/af-echo/members", "members"],
    ["the settings", "/airframes/af-echo/settings", "settings"],
    ["the maintenance", "/airframes/af-echo/maintenance", "maintenance"],
  ])("%s", async (_name, path, testId) => {
    await within(await harness.open("browser", path), async ({ page }) => {
      await page.getByTestId(testId).first().waitFor();
      await page.getByTestId("splash").waitFor({ state: "detached" });
      expect(await outline(page)).toEqual({ mains: 1, skips: [] });
    });
  });
});

/** How many lines of text an element takes. */
function lineCount(element: Element): number {
  const range = document.createRange();
  range.selectNodeContents(element);
  return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
}

describe("texts that keep their room at 1440 px", () => {
  const viewport = { width: 1440, height: 900 };

  it("the This PC event list has room for its numbers", async () => {
    await within(await harness.open("host", "/pc", { viewport, bridge: { info: { session: { hs_uuid: "A", reg: "N650KE", watch: false } } } }), async ({ page }) => {
      await page.getByTestId("this-pc").waitFor();
      await emit(page, "session", { kind: "started", hs_uuid: "A", reg: "N650KE" });
      const list = page.getByTestId("session-events").locator("ol");
      await list.waitFor();
      // The widest marker of a list of 300 lines, in the list's own font, fits in its padding.
      const [room, widest] = await list.evaluate((ol) => {
        const probe = document.createElement("span");
        probe.textContent = "300. ";
        probe.style.whiteSpace = "pre";
        ol.appendChild(probe);
        const width = probe.getBoundingClientRect().width;
        probe.remove();
        return [parseFloat(getComputedStyle(ol).paddingLeft), width];
      });
      expect(room).toBeGreaterThanOrEqual(widest);
    });
  });

  it("the set-up's count and the fleet table's booking button stay on one line", async () => {
    const row = { uuid: "a1a1a1a1a1a1a1a1a1a1a1a1", reg: "N651EC", msn: 6201, livery: "", index: 0, classification: "shared_by_me", is_parked: true, cl650_version: "1.8.2", flights: 3, platform: { id: "af-echo" }, local: null, error: null, on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0 };
    await within(await harness.open("host", "/setup", { viewport, bridge: { info: { plugin_installed: false, plugin_current: null } } }), async ({ page }) => {
      await page.getByTestId("setup-count").waitFor();
      expect(await page.getByTestId("setup-count").evaluate(lineCount)).toBe(1);
    });
    await within(await harness.open("host", "/", { viewport, bridge: { info: { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } }, answers: { status: [row] } } }), async ({ page }) => {
      const cell = page.getByTestId("row-N651EC").getByTestId("on-this-pc");
      await cell.getByRole("button", { name: "Book the aircraft" }).waitFor();
      expect(await cell.getByRole("button", { name: "Book the aircraft" }).evaluate(lineCount)).toBe(1);
    });
  });
});
