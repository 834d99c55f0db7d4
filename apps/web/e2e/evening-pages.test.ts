// A new pilot's first evening, page by page, against the stand-in in Chromium at 1280 px: a job
// under way before the booking, the sign-in without a browser, and pages whose figures agree with
// each other after a booking, a wash and a release. Screenshots under test-results/.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SHOTS, startHarness, within, type Harness } from "./support/routes";

const DEMO_TOKEN = "demo-token-for-the-evening-tests";
const CREW_TOKEN = "crew-token-for-the-evening-tests";
const HS = "0123456789abcdef01234567";
const VIEWPORT = { width: 1280, height: 900 };

const SEED = {
  platform: { version: "0.0.0-stand-in", companion_min: "0.1.0", plugin_min: "1.0.0" },
  members: [
    { id: "m-demo", handle: "demo", name: "Demo Pilot", display_name: "Demo", token: DEMO_TOKEN, profile: { first_name: "Demo", last_name: "Pilot", welcomed_at: "2026-11-02T19:04:00Z" } },
    { id: "m-crew", handle: "cora", name: "Cora Crew", display_name: "Cora", token: CREW_TOKEN, profile: { first_name: "Cora", last_name: "Crew", welcomed_at: "2026-11-02T19:04:00Z" } },
  ],
  airframes: [
    {
      id: "af-demo", identity: { hs_uuid: HS, reg: "N650DM", msn: 6123, selcal: "AB-CD", livery: "", cl650_version: "1.8.2" },
      name: "Demo CL650", visibility: "public", join_policy: "open", owner: "m-demo", members: [{ id: "m-crew", role: "pilot" }],
      condition: { exterior_dirt: 0.3, level_exterior: 2, cabin_dirt: 0.1, level_cabin: 1 },
    },
    {
      id: "af-live", identity: { hs_uuid: "aaaaaaaaaaaaaaaaaaaaaaaa", reg: "N650CC", msn: 6124, selcal: "", livery: "", cl650_version: "1.8.2" },
      name: "Cora's", visibility: "public", join_policy: "open", owner: "m-crew", members: [{ id: "m-demo", role: "pilot" }],
    },
  ],
};

let harness: Harness;
let washDoneAt = "";

async function call(token: string, method: string, path: string, body?: string): Promise<string> {
  const answer = await fetch(`${harness.standIn.url}${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body,
  });
  const text = await answer.text();
  expect(answer.ok, `${method} ${path}: ${text}`).toBe(true);
  return text;
}

/** Books the airframe; the lease's id and its token as the answer wrote it (past JavaScript's numbers). */
async function book(token: string, id: string): Promise<{ lease: string; leaseToken: string }> {
  const answer = await call(token, "POST", `/api/v1/airframes/${id}/lease`, "{}");
  return { lease: JSON.parse(answer).id as string, leaseToken: /"token":\s*(\d+)/.exec(answer)![1]! };
}

beforeAll(async () => {
  harness = await startHarness(SEED);
  // The first evening: the pilot books N650DM, the session asks for the exterior wash once parked,
  // and the return releases the booking while the wash still runs.
  const { lease, leaseToken } = await book(DEMO_TOKEN, "af-demo");
  const washed = await call(DEMO_TOKEN, "POST", "/api/v1/airframes/af-demo/maintenance", `{"action":"wash_exterior","lease_token":${leaseToken}}`);
  washDoneAt = JSON.parse(washed).in_progress.completes_at;
  await call(DEMO_TOKEN, "POST", `/api/v1/leases/${lease}/release`, `{"token":${leaseToken}}`);
  // Cora flies her own aircraft: on the ground at Zurich, then climbing out and level at 31,000 ft.
  const flight = await book(CREW_TOKEN, "af-live");
  const now = Math.floor(Date.now() / 1000);
  const point = (dt: number, lon: number, alt: number, ground: boolean) =>
    ({ t: now - 1200 + dt, lat: 47.46, lon, alt_ft: alt, gs_kt: ground ? 12 : 420, hdg_deg: 90, on_ground: ground });
  const path = [point(0, 8.55, 1400, true), point(60, 8.6, 3000, false), point(600, 9.6, 24000, false), point(1190, 10.9, 31000, false)];
  const position = { ...path[path.length - 1]!, t: undefined };
  await call(CREW_TOKEN, "PUT", "/api/v1/airframes/af-live/live", `{"lease_token":${flight.leaseToken},"events_before":0,"position":${JSON.stringify(position)},"path":${JSON.stringify(path)}}`);
});
afterAll(async () => {
  await harness?.stop();
});

/** N650DM's status row as the program gives it: what this PC last learned, the wash under way. */
function demoRow(platform: unknown, lease: unknown = null) {
  return {
    uuid: HS, reg: "N650DM", msn: 6123, livery: "Default", index: 0, classification: "shared_by_me", is_parked: true,
    cl650_version: "1.8.2", flights: 0, platform, error: null, on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
    local: {
      platform_id: "af-demo", reg: "N650DM", platform_name: "Demo CL650", flown_seq: null, lease, last_checkin_seq: null, installed: null,
      condition: { in_progress: { action: "wash_exterior", started_at: "2026-12-17T20:00:00Z", completes_at: washDoneAt } },
    },
  };
}

async function platformRow(): Promise<unknown> {
  const list = JSON.parse(await call(DEMO_TOKEN, "GET", "/api/v1/airframes?scope=mine&limit=100")) as { items: { id: string }[] };
  return list.items.find((a) => a.id === "af-demo");
}

const DESK = { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false };

describe("a job under way before the booking", () => {
  it("the fleet table and the row's card say so, and the card offers no booking until it is done", async () => {
    const bridge = { info: { settings: DESK }, answers: { status: [demoRow(await platformRow())] } };
    await within(await harness.open("host", "/", { token: DEMO_TOKEN, bridge, viewport: VIEWPORT }), async ({ page, errors }) => {
      const row = page.getByTestId("row-N650DM");
      await row.getByText("Being worked on").waitFor();
      await row.getByText(/^exterior wash, done in 1[45] min$/).waitFor();
      expect(await row.getByText("Available", { exact: true }).count()).toBe(0);
      await row.getByTestId("on-this-pc-status").getByText(/^exterior wash, done in 1[45] min: available then$/).waitFor();
      const book = row.getByRole("button", { name: "Book the aircraft" });
      expect(await book.isDisabled()).toBe(true);
      expect(await book.getAttribute("title")).toMatch(/^Exterior wash, done in 1[45] min: the aircraft is not to be flown meanwhile; book it then$/);
      await page.screenshot({ path: join(SHOTS, "evening-service-fleet-1280.png"), fullPage: true });
      expect(errors).toEqual([]);
    });
  });

  it("the Now card, its condition line and the airframe's card agree with the Maintenance card", async () => {
    // This PC learned nothing of the wash: the airframe's page has the platform's record of it.
    const row = { ...demoRow(await platformRow()), local: { platform_id: "af-demo", reg: "N650DM", lease: null, condition: null } };
    const bridge = { info: { settings: DESK }, answers: { status: [row] } };
    await within(await harness.open("host", "/airframes/af-demo", { token: DEMO_TOKEN, bridge, viewport: VIEWPORT }), async ({ page, errors }) => {
      expect(await page.getByTestId("lease-badge").textContent()).toBe("Being worked on");
      const now = page.getByTestId("now-card");
      await now.getByText("Being worked on").waitFor();
      expect(await now.getByTestId("now-who-line").textContent()).toMatch(/^exterior wash, done in 1[45] min; ready to be booked then$/);
      await now.getByText(/Last wash under way, done in 1[45] min;/).waitFor();
      await page.getByTestId("job-in-progress").getByText(/^Exterior wash by Demo Pilot, done in \d{3} s\. The aircraft is not to be flown meanwhile\.$/).waitFor();
      const card = page.getByTestId("on-this-pc");
      const book = card.getByRole("button", { name: "Book the aircraft" });
      expect(await book.isDisabled()).toBe(true);
      expect(await book.getAttribute("title")).toMatch(/^Exterior wash, done in 1[45] min: the aircraft is not to be flown meanwhile/);
      await page.screenshot({ path: join(SHOTS, "evening-service-overview-1280.png"), fullPage: true });
      expect(errors).toEqual([]);
    });
  });
});

describe("the sign-in without a browser", () => {
  it("gives the address with a Copy button, and no red sentence that repeats it", async () => {
    const address = `${"http://127.0.0.1:1"}/api/v1/auth/discord/start?client=companion&code_challenge=${"Q".repeat(43)}`;
    const bridge = { answers: { login_start: { refuse: `cannot open the browser: cannot open ${address}: Operation not supported` } } };
    await within(await harness.open("host", "/", { token: null, bridge, viewport: VIEWPORT }), async ({ page, errors }) => {
      await page.getByTestId("welcome").getByRole("button", { name: "Sign in with Discord" }).click();
      const byHand = page.getByTestId("welcome").getByTestId("sign-in-address");
      expect(await byHand.getByRole("textbox").inputValue()).toBe(address);
      await byHand.getByRole("button", { name: "Copy the address" }).waitFor();
      await page.getByTestId("welcome").getByLabel("Link the browser ended on").waitFor();
      expect(await page.getByTestId("sign-in-error").count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, "evening-sign-in-by-hand-1280.png"), fullPage: true });
      expect(errors).toEqual([]);
    });
  });
});

describe("pages that agree with themselves", () => {
  it("the totals are those of the logbook the recent flights link to, and the timeline has the evening", async () => {
    await within(await harness.open("browser", "/airframes/af-demo", { token: DEMO_TOKEN, viewport: VIEWPORT }), async ({ page, errors }) => {
      const recent = page.getByRole("region", { name: "Recent flights" });
      const all = recent.getByRole("link", { name: /^All [1-9]\d*$/ });
      await all.waitFor();
      const total = (await all.textContent())!.replace("All ", "");
      const totals = page.getByRole("region", { name: "Totals" });
      expect(await totals.locator("dt", { hasText: /^Flights$/ }).locator("xpath=following-sibling::dd[1]").textContent()).toBe(total);
      expect(await totals.locator("dt", { hasText: /^Airframe hours$/ }).locator("xpath=following-sibling::dd[1]").textContent()).not.toBe("0 h");
      expect(await page.getByTestId("now-card").getByText("none yet").count()).toBe(0);
      const timeline = page.getByRole("region", { name: "Timeline" });
      await timeline.getByText("booked by Demo Pilot").waitFor();
      await timeline.getByText("made available again by Demo Pilot").waitFor();
      expect(await timeline.getByText("Nothing yet.").count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, "evening-agree-overview-1280.png"), fullPage: true });
      await page.getByRole("link", { name: "History" }).first().click();
      const history = page.getByRole("region", { name: "Timeline" });
      await history.getByText(/^[1-9]\d* events$/).waitFor();
      await page.goto(new URL("/airframes/af-demo/maintenance", page.url()).href);
      await page.getByTestId("maintenance").waitFor();
      // The stand-in judges no lives for this airframe: no line "The lives: .".
      expect(await page.getByText(/^The lives:/).count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, "evening-agree-maintenance-1280.png"), fullPage: true });
      expect(errors).toEqual([]);
    });
  });

  it("the fleet's Activity has the booking, already read by the one who made it", async () => {
    await within(await harness.open("browser", "/", { token: DEMO_TOKEN, viewport: VIEWPORT }), async ({ page, errors }) => {
      const activity = page.getByRole("region", { name: "Activity" });
      await activity.getByText("N650DM booked").waitFor();
      expect(await activity.getByText(/^Nothing yet/).count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, "evening-agree-activity-1280.png"), fullPage: true });
      expect(errors).toEqual([]);
    });
  });

  it("a flight at 31,000 ft reads as airborne, with the distance it has flown", async () => {
    await within(await harness.open("browser", "/airframes/af-live", { token: DEMO_TOKEN, viewport: VIEWPORT }), async ({ page, errors }) => {
      const figure = (label: string) => page.locator("dt", { hasText: new RegExp(`^${label}$`) }).locator("xpath=following-sibling::dd[1]");
      await figure("Altitude").getByText("31,000 ft").waitFor();
      expect(await figure("Airborne for").textContent()).toMatch(/^(19|20) min$/);
      expect(await figure("Flown").textContent()).toMatch(/^9\d(\.\d)? nm$/);
      await page.screenshot({ path: join(SHOTS, "evening-agree-live-1280.png"), fullPage: true });
      expect(errors).toEqual([]);
    });
  });
});
