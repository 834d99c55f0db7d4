// The fleet desk's shared pieces against the stand-in: the fleet table, the flights going on, the
// fleet map with the maps off, the reader's own aircraft, the requests to join answered from the
// desk, and sharing an airframe of this PC from its share button.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answer, bridgeCalls } from "./support/bridge";
import { AIRFRAME_SEED, FRIEND_TOKEN } from "./support/airframeSeed";
import { AT_12000_FT, bookAndFly } from "./support/live";
import { checkRoute, startHarness, within, type Harness } from "./support/routes";
import { ADMIN_TOKEN, PILOT_TOKEN } from "./support/seed";

// A second request, on another airframe the reader owns, so that one answer in flight shows on
// every row.
const SEED = {
  ...AIRFRAME_SEED,
  airframes: AIRFRAME_SEED.airframes.map((a) =>
    a.id === "af-shop" ? { ...a, pages: { ...(a as { pages?: object }).pages, pending: [{ id: "m-friend", message: "", at: "2026-12-14T12:00:00Z" }] } } : a,
  ),
};

const DESK_BRIDGE = { info: { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } } };

/** An airframe of this PC that is not on the platform yet. */
const ONLY_HERE = {
  uuid: "99999999aaaaaaaabbbbbbbb", reg: "N659NW", msn: 6309, livery: "", index: 3, classification: "personal", is_parked: true,
  cl650_version: "1.8.2", flights: 7, platform: null, local: null, error: null, on_machine: true, changed_since_install: false,
  pending_outbox: 0, local_conflicts: 0,
};

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(SEED);
});
afterAll(async () => {
  await harness?.stop();
});

async function platform(token: string, method: string, path: string): Promise<Response> {
  return fetch(`${harness.standIn.url}${path}`, { method, headers: { authorization: `Bearer ${token}` } });
}

/** Olga books C-GOPS and her program publishes it in the air. */
const otherPilotFlies = () => bookAndFly(harness.standIn.url, ADMIN_TOKEN, "af-oscar", AT_12000_FT);

describe("the fleet desk", () => {
  it.each(["browser", "host"] as const)("(%s) shows the fleet table, the flights now, the map and the reader's own aircraft", async (setting) => {
    await otherPilotFlies();
    await within(await harness.open(setting, "/", { bridge: DESK_BRIDGE, viewport: { width: 1400, height: 1000 } }), async (opened) => {
      const { page } = opened;
      await page.getByTestId("fleet-desk").waitFor();
      await page.getByTestId("fleet-table").first().waitFor();
      expect(await page.getByTestId("row-N651EC").count()).toBe(1);
      // Another pilot flies C-GOPS: the strip says who and where.
      const strip = page.getByRole("region", { name: "Being flown now" });
      await strip.getByText("Olga Ops is flying it, 12,000 ft, 300 kt").waitFor();
      // The map is off without a key; the page around it goes on.
      const map = page.getByRole("region", { name: "Where they are" });
      await map.getByTestId("map-off").waitFor();
      // The reader holds N653MN with the pre-flight unsigned.
      const mine = page.getByTestId("your-aircraft-now");
      await mine.getByText("booked by you").waitFor();
      expect(await mine.getByTestId("your-aircraft-row").count()).toBe(1);
      await mine.getByRole("link", { name: "next: sign the pre-flight" }).waitFor();
      // The requests of the airframes the reader manages, the note as text.
      await page.getByText("Nia Comer asks to join N651EC").waitFor();
      await page.getByText("Flying it on Tuesdays <b>please</b>").waitFor();
      await page.getByText("Fern Friend asks to join N654SH").waitFor();
      expect(await page.getByText("Nothing waits for you.").count()).toBe(0);
      // Olly's seeded booking of N652DL is flying: the list says so, on the tab of others' airframes.
      await page.getByRole("tab", { name: /^Shared with you/ }).click();
      expect(await page.getByTestId("row-N652DL").getByText("Booked, flying").count()).toBe(1);
      await page.getByRole("tab", { name: /^Your hangar/ }).click();
      // The share button is the program's: none in a browser.
      expect(await page.getByRole("button", { name: "Share an airframe" }).count()).toBe(setting === "host" ? 1 : 0);
      await checkRoute(opened, `desk-pieces-${setting}`);
    });
  });

  it("under the window with every airframe shared, the share button is disabled with its reason", async () => {
    await within(await harness.open("host", "/", { bridge: DESK_BRIDGE }), async ({ page }) => {
      const share = page.getByRole("button", { name: "Share an airframe" });
      await share.waitFor();
      expect(await share.isDisabled()).toBe(true);
      expect(await share.getAttribute("title")).toBe("Every airframe on this PC is shared already, or none was found in the airframes folder");
    });
  });

  it("only a manager reads or answers an airframe's requests", async () => {
    // The reader is a pilot of C-GOPS, and the friend no member of N651EC.
    const others = await platform(PILOT_TOKEN, "GET", "/api/v1/airframes/af-oscar/members?status=pending");
    expect(await others.json()).toEqual({ items: [] });
    const refused = await platform(FRIEND_TOKEN, "POST", "/api/v1/airframes/af-echo/members/m-new:approve");
    expect(refused.status).toBe(403);
    const pending = await (await platform(PILOT_TOKEN, "GET", "/api/v1/airframes/af-echo/members?status=pending")).json();
    expect(pending.items.map((m: { id: string }) => m.id)).toEqual(["m-new"]);
  });
});

describe("sharing from the desk", () => {
  const bridge = (publish: unknown) => ({ ...DESK_BRIDGE, answers: { status: [ONLY_HERE], publish } });
  const OUTCOME = {
    id: "af-kilo", reg: "N659NW", name: "Club jet", visibility: "unlisted", join_policy: "invite",
    files: { entry: 1, files: 1425, bytes: 48_234_496 }, files_not_up: null,
  };

  it("puts an airframe of this PC on the platform and ends with an invite link", async () => {
    await within(await harness.open("host", "/", { bridge: bridge(OUTCOME) }), async (opened) => {
      const { page } = opened;
      await page.getByRole("button", { name: "Share an airframe" }).click();
      await page.getByRole("button", { name: "N659NW · MSN 6309 · Default livery · 7 flights" }).click();
      const form = page.getByRole("form", { name: "Share N659NW on Corvane" });
      await form.getByLabel("Name shown to the pilots (optional)").fill("  Club jet ");
      expect(await form.getByLabel(/^Friends with the link/).isChecked()).toBe(true);
      await form.getByRole("button", { name: "Share" }).click();
      const done = page.getByRole("region", { name: "N659NW is shared" });
      await done.waitFor();
      expect(await done.getByTestId("share-files").textContent()).toBe("Its files are up: entry 1, 1425 files, 46.0 MB. A member can book it and fly.");
      // The link points at the program's platform and carries the code the platform minted.
      const link = await done.getByTestId("share-link").textContent();
      expect(link).toMatch(new RegExp(`^${harness.standIn.url}/invites/[A-Za-z0-9_-]+$`));
      const calls = (await bridgeCalls(page)).filter((c) => c.command === "publish");
      expect(calls.map((c) => c.args)).toEqual([
        { hsUuid: ONLY_HERE.uuid, input: { name: "Club jet", description: null, visibility: "unlisted", join_policy: "invite" } },
      ]);
      await checkRoute(opened, "desk-share-done");
      await done.getByRole("button", { name: "Done" }).click();
      await page.getByRole("button", { name: "Share an airframe" }).waitFor();
    });
  });

  it("keeps just me to the owner: no link is minted", async () => {
    await within(await harness.open("host", "/", { bridge: bridge({ ...OUTCOME, files: null, files_not_up: null }) }), async ({ page }) => {
      const before = (await (await fetch(`${harness.standIn.url}/__control/requests`)).json()) as { path: string }[];
      await page.getByRole("button", { name: "Share this airframe" }).click();
      await page.getByLabel(/^Just me, for now/).check();
      await page.getByRole("button", { name: "Put it on Corvane" }).click();
      await page.getByRole("heading", { name: "N659NW is on Corvane, yours alone" }).waitFor();
      expect(await page.getByTestId("share-files").textContent()).toBe("Its files are not up yet: nothing was uploaded");
      const after = (await (await fetch(`${harness.standIn.url}/__control/requests`)).json()) as { path: string }[];
      expect(after.slice(before.length).filter((r) => r.path.endsWith("/invites"))).toEqual([]);
    });
  });

  it("a refused share says the program's sentence and stays on its first step", async () => {
    const sentence = "X-Plane is open: close it to share N659NW; its files go up with the sharing";
    await within(await harness.open("host", "/", { bridge: bridge({ refuse: sentence }) }), async ({ page, errors }) => {
      await page.getByRole("button", { name: "Share this airframe" }).click();
      await page.getByRole("button", { name: "Share", exact: true }).click();
      expect(await page.getByTestId("share-error").textContent()).toBe(sentence);
      // Once X-Plane is closed the same dialog shares.
      await answer(page, "publish", OUTCOME);
      await page.getByRole("button", { name: "Share", exact: true }).click();
      await page.getByRole("region", { name: "N659NW is shared" }).waitFor();
      expect(errors).toEqual([]);
    });
  });
});

describe("answering requests on the desk", () => {
  it("one answer in flight holds every button; approving makes a pilot, declining leaves none", async () => {
    await within(await harness.open("browser", "/"), async ({ page }) => {
      const rows = page.getByTestId("todo-request");
      await page.getByText("Fern Friend asks to join N654SH").waitFor();
      await harness.standIn.control("inject", { method: "POST", path: "/api/v1/airframes/af-echo/members/m-new*approve", delay_ms: 5000, times: 1 });
      await page.getByRole("listitem").filter({ hasText: "Nia Comer asks to join N651EC" }).getByRole("button", { name: "Approve" }).click();
      const buttons = rows.getByRole("button");
      expect(await buttons.count()).toBe(4);
      for (const b of await buttons.all()) expect(await b.isDisabled()).toBe(true);
      await page.getByText("Nia Comer asks to join N651EC").waitFor({ state: "detached" });
      await page.getByRole("listitem").filter({ hasText: "Fern Friend asks to join N654SH" }).getByRole("button", { name: "Decline" }).click();
      await page.getByText("Fern Friend asks to join N654SH").waitFor({ state: "detached" });
    });
    const echo = await (await platform(PILOT_TOKEN, "GET", "/api/v1/airframes/af-echo/members")).json();
    expect(echo.items.map((m: { id: string }) => m.id)).toContain("m-new");
    const shop = await (await platform(PILOT_TOKEN, "GET", "/api/v1/airframes/af-shop/members")).json();
    expect(shop.items.map((m: { id: string }) => m.id)).not.toContain("m-friend");
    const left = await (await platform(PILOT_TOKEN, "GET", "/api/v1/airframes/af-shop/members?status=pending")).json();
    expect(left.items).toEqual([]);
  });
});
