// The pilot's flight on the airframe overview (the steps, the hand-over, the map) and the hand-over
// card on the flight page, against the stand-in, in a browser and under the program's window.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AIRFRAME_SEED, heldRow } from "./support/airframeSeed";
import { AT_12000_FT, bookAndFly } from "./support/live";
import { checkRoute, startHarness, within, type Harness } from "./support/routes";
import { ADMIN_TOKEN } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

/** Olga books C-GOPS and her program publishes it in the air. */
const olgaFlies = () => bookAndFly(harness.standIn.url, ADMIN_TOKEN, "af-oscar", AT_12000_FT);

describe("the overview after the reader's return", () => {
  // N651EC: nobody holds it and its newest entry is the reader's.
  it.each(["browser", "host"] as const)("(%s) shows the returned steps and the hand-over call", async (setting) => {
    await within(await harness.open(setting, "/airframes/af-echo", { viewport: { width: 1400, height: 1000 } }), async (opened) => {
      const { page } = opened;
      const steps = page.getByTestId("flight-steps");
      await steps.getByRole("heading", { name: "Your flight, returned" }).waitFor();
      const marks = await steps.locator("li").evaluateAll((items) => items.map((li) => li.getAttribute("data-state")));
      expect(marks).toEqual(["done", "done", "done", "done", "done", "now"]);
      expect(await steps.getByText(/^Uploaded .*, entry 3\. The aircraft is available to the others\.$/).count()).toBe(1);
      // The hand-over takes three characters at least.
      const call = page.getByRole("region", { name: "The handover for the next pilot" });
      const box = call.getByLabel(/^Handover of N651EC, for the next pilot/);
      const write = call.getByRole("button", { name: "Write the handover" });
      await box.fill("  ok ");
      expect(await write.isDisabled()).toBe(true);
      await box.fill("ok!");
      expect(await write.isDisabled()).toBe(false);
      await box.fill("");
      await checkRoute(opened, `overview-returned-${setting}`);
    });
  });

  it("the flight page of that airframe carries the same hand-over call on top", async () => {
    await within(await harness.open("browser", "/airframes/af-echo/flights/fl-9"), async (opened) => {
      const { page } = opened;
      await page.getByTestId("flight-strip").waitFor();
      const call = page.getByTestId("handover-call");
      await call.waitFor();
      // Above the strip.
      const order = await page.getByTestId("flight-page").evaluate((main) => [...main.children].map((c) => c.getAttribute("data-testid")));
      expect(order.slice(0, 2)).toEqual(["handover-call", "flight-strip"]);
      await checkRoute(opened, "flight-handover-browser");
    });
  });

  it("another pilot's airframe shows no steps and no hand-over", async () => {
    await within(await harness.open("browser", "/airframes/af-delta"), async ({ page }) => {
      await page.getByTestId("now-card").waitFor();
      await page.getByTestId("overview").waitFor();
      expect(await page.getByTestId("flight-steps").count()).toBe(0);
      expect(await page.getByTestId("handover-call").count()).toBe(0);
    });
  });
});

describe("the overview of the reader's booking", () => {
  it("in a browser: booked, installed by the app, the pre-flight to sign", async () => {
    await within(await harness.open("browser", "/airframes/af-mine"), async ({ page }) => {
      const steps = page.getByTestId("flight-steps");
      await steps.getByRole("heading", { name: "Your flight, step by step" }).waitFor();
      const marks = await steps.locator("li").evaluateAll((items) => items.map((li) => li.getAttribute("data-state")));
      expect(marks).toEqual(["done", "done", "now", "later", "later", "later"]);
      await steps.getByText("The app installed the newest entry into X-Plane when you booked.").waitFor();
      expect(await steps.getByRole("link", { name: "Open the pre-flight" }).getAttribute("href")).toBe("/airframes/af-mine/preflight");
      expect(await page.getByTestId("handover-call").count()).toBe(0);
    });
  });

  it("under the window: the entry installed here and the watch not running", async () => {
    const row = heldRow(null);
    await within(await harness.open("host", "/airframes/af-mine", { bridge: { answers: { status: [row] } } }), async (opened) => {
      const steps = opened.page.getByTestId("flight-steps");
      await steps.getByText("Entry 1 is installed in X-Plane.").waitFor();
      await steps.getByText(/The app is not watching X-Plane now: press Start the watch again on the card above\.$/).waitFor();
      await checkRoute(opened, "overview-booked-host");
    });
  });
});

describe("the overview's map", () => {
  it("follows a booked airframe in the air, with the maps off", async () => {
    await olgaFlies();
    await within(await harness.open("browser", "/airframes/af-oscar"), async (opened) => {
      const { page } = opened;
      const map = page.getByRole("region", { name: "Where it is now" });
      await map.getByText(/^Olga Ops is flying it: 12,000 ft, 300 kt, heading 90, heard \d+ s ago$/).waitFor();
      await map.getByTestId("map-off").waitFor();
      await map.getByTestId("flight-card").waitFor();
      await checkRoute(opened, "overview-map-off");
    });
  });
});

describe("writing the hand-over", () => {
  // Last in the file: once written, N651EC's hand-over is no longer due.
  it("a refusal keeps the text and says why; written, the call leaves the overview", async () => {
    await within(await harness.open("browser", "/airframes/af-echo"), async ({ page, errors }) => {
      const call = page.getByRole("region", { name: "The handover for the next pilot" });
      const box = call.getByLabel(/^Handover of N651EC, for the next pilot/);
      await box.fill("  Left the chocks in; APU door sticky. ");
      await harness.standIn.control("inject", { method: "POST", path: "/api/v1/airframes/af-echo/handover", status: 503, times: 1 });
      await call.getByRole("button", { name: "Write the handover" }).click();
      await call.getByTestId("error").waitFor();
      expect(await box.inputValue()).toBe("  Left the chocks in; APU door sticky. ");
      await call.getByRole("button", { name: "Write the handover" }).click();
      await call.waitFor({ state: "detached" });
      const sent = (await (await fetch(`${harness.standIn.url}/__control/requests`)).json()) as { method: string; path: string; body: string; status: number }[];
      const writes = sent.filter((r) => r.method === "POST" && r.path === "/api/v1/airframes/af-echo/handover");
      expect(writes.map((r) => [r.status, JSON.parse(r.body)])).toEqual([
        [503, { text: "Left the chocks in; APU door sticky." }],
        [204, { text: "Left the chocks in; APU door sticky." }],
      ]);
      // The returned steps leave with it, and the flight page no longer calls for it.
      expect(await page.getByTestId("flight-steps").count()).toBe(0);
      // (Until the airframe's sheet answers, the page counts the hand-over as not written.)
      const sheet = page.waitForResponse((r) => /\/api\/v1\/airframes\/af-echo\/tech-log\?limit=200$/.test(r.url()));
      await page.goto(`${harness.site}/airframes/af-echo/flights/fl-9`);
      await page.getByTestId("flight-strip").waitFor();
      await sheet;
      await page.getByTestId("handover-call").waitFor({ state: "detached" });
      expect(errors).toEqual([]);
    });
  });
});
