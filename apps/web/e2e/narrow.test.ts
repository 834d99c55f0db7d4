// A phone-sized window, 390 by 844 px: no page scrolls sideways as a whole. The rail is a band
// across the top, long lines and tab rows wrap, and a wide table scrolls within itself.
// Screenshots of each page at that width go to test-results/.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AIRFRAME_SEED } from "./support/airframeSeed";
import { SHOTS, startHarness, within, type Harness, type Setting } from "./support/routes";
import { ADMIN_TOKEN, PILOT_TOKEN } from "./support/seed";

const VIEWPORT = { width: 390, height: 844 };

// N651EC on this PC, nobody holding it: the fleet's row offers "Book the aircraft".
const ECHO = {
  uuid: "a1a1a1a1a1a1a1a1a1a1a1a1", reg: "N651EC", msn: 6201, livery: "", index: 0, classification: "shared_by_me", is_parked: true, cl650_version: "1.8.2",
  flights: 3, platform: { id: "af-echo" }, error: null, on_machine: true, changed_since_install: false, pending_outbox: 1, local_conflicts: 0,
  local: { platform_id: "af-echo", lease: null, last_checkin_seq: 3 },
};
// Long paths, long log lines and a return waiting, as a real home has them.
const HOME = "/home/a-pilot-with-a-long-name/.local/share/Tandemwing";
const INFO = {
  home: HOME,
  log_path: `${HOME}/logs/companion.log`,
  airframes_dir: "/home/a-pilot-with-a-long-name/X-Plane 12/Aircraft/X-Aviation/CL650/airframes",
  session: { hs_uuid: ECHO.uuid, reg: "N651EC", watch: false },
  settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false },
};
const LOG = [
  "2026-12-17T20:34:38.512Z INFO tdw::flow::session: heartbeat: the lease of N651EC renewed until 2026-12-17T21:34:38Z (lease 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)",
  `2026-12-17T20:35:02.004Z WARN tdw::outbox: ${HOME}/outbox/0f1e2d3c4b5a69788796a5b4c3d2e1f0/airframe.tdwpkg: the platform did not answer`,
];
const OUTBOX = {
  pending: [{ path: `${HOME}/outbox/0f1e2d3c4b5a69788796a5b4c3d2e1f0`, id: "0f1e2d3c4b5a69788796a5b4c3d2e1f0", hs_uuid: ECHO.uuid, reg: "N651EC", platform_id: "af-echo",
    created_at: "2026-12-17T20:34:38Z", attempts: 2, last_error: "the platform did not answer", files: 812, bytes: 48 * 1_048_576, uploaded: null, conflict: null }],
  conflicts: [],
};
const BRIDGE = { info: INFO, answers: { status: [ECHO], logs_tail: LOG, outbox: OUTBOX } };

let harness: Harness;
// The reader's newest flight with a recording: its page draws the charts.
let flight = "";
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
  const answer = await fetch(`${harness.standIn.url}/api/v1/flights?scope=fleet&limit=20`, { headers: { authorization: `Bearer ${PILOT_TOKEN}` } });
  const { items } = (await answer.json()) as { items: { id: string; airframe_id: string; has_track: boolean }[] };
  const recorded = items.find((f) => f.has_track)!;
  flight = `/airframes/${recorded.airframe_id}/flights/${recorded.id}`;
});
afterAll(async () => {
  await harness?.stop();
});

/**
 * How far the document reaches past the window's width, and the innermost elements that stick out
 * of it (those inside a box that clips or scrolls by itself do not count).
 */
function overflow(page: Page): Promise<{ width: number; scrollWidth: number; out: string[] }> {
  return page.evaluate(() => {
    const root = document.documentElement;
    const width = root.clientWidth;
    const clipped = (el: Element) => {
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        if (getComputedStyle(up).overflowX !== "visible") return true;
      }
      return false;
    };
    const sticksOut = (el: Element) => el.getBoundingClientRect().right > width + 0.5 && !clipped(el);
    const out = [...document.body.querySelectorAll("*")]
      .filter((el) => sticksOut(el) && ![...el.children].some(sticksOut))
      .map((el) => ({ el, right: el.getBoundingClientRect().right }))
      .sort((a, b) => b.right - a.right)
      .slice(0, 5)
      .map(({ el, right }) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? `.${el.className.trim().split(/\s+/).join(".")}` : ""} to ${Math.round(right)} px: ${(el.textContent ?? "").trim().slice(0, 60)}`);
    return { width, scrollWidth: root.scrollWidth, out };
  });
}

describe("at 390 px", () => {
  it.each<[string, Setting, string, string, string?]>([
    ["the fleet", "host", "/", "fleet-desk"],
    ["the airframe", "host", "/airframes/af-echo", "overview"],
    ["the airframe's history", "host", "/airframes/af-echo/history", "history"],
    ["the airframe's logbook", "host", "/airframes/af-echo/ledger", "ledger"],
    ["the airframe's maintenance", "host", "/airframes/af-echo/maintenance", "maintenance"],
    ["the airframe's pre-flight", "host", "/airframes/af-echo/preflight", "preflight"],
    ["the airframe's schedule", "host", "/airframes/af-echo/schedule", "airframe-schedule"],
    ["the airframe's members", "host", "/airframes/af-echo/members", "invites"],
    ["the airframe's settings", "host", "/airframes/af-echo/settings", "settings"],
    ["a flight", "host", "{flight}", "track-charts"],
    ["This PC", "host", "/pc", "this-pc"],
    ["This PC's log", "host", "/pc/log", "log-lines"],
    ["This PC's returns waiting", "host", "/pc/returns", "outbox-entry"],
    ["the logbook", "host", "/logbook", "logbook-table"],
    ["the schedule", "host", "/schedule", "schedule-page"],
    ["the marketplace", "host", "/airframes", "marketplace"],
    ["the transfers", "host", "/transfers", "transfers"],
    ["the set-up", "host", "/setup", "setup"],
    ["the settings", "host", "/settings", "settings"],
    ["the account", "host", "/account", "account"],
    ["the administration", "host", "/admin", "admin", ADMIN_TOKEN],
    ["the fleet in a browser", "browser", "/", "fleet-desk"],
    ["a flight in a browser", "browser", "{flight}", "track-charts"],
  ])("%s (%s, %s) does not scroll sideways", async (name, setting, shown, ready, token) => {
    const path = shown === "{flight}" ? flight : shown;
    const options = { viewport: VIEWPORT, ...(token ? { token } : {}), ...(setting === "host" ? { bridge: BRIDGE } : {}) };
    await within(await harness.open(setting, path, options), async ({ page }) => {
      await page.getByTestId("splash").waitFor({ state: "detached" });
      await page.getByTestId(ready).first().waitFor();
      // The page's own answers are in: nothing says it is still reading.
      await expect.poll(() => page.getByText(/^(Loading|Reading) .*\.\.\.$/).count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, `narrow-${path.replace(/\W+/g, "-").replace(/^-|-$/g, "") || "fleet"}-${setting}.png`), fullPage: true });
      const found = await overflow(page);
      expect(found.scrollWidth, `${name}: ${found.out.join("; ")}`).toBeLessThanOrEqual(found.width);
      if (shown === "{flight}") {
        // The charts' minute labels stand apart, each readable.
        const labels = await page.getByTestId("chart-alt_ft").locator("text").evaluateAll((texts) =>
          texts.filter((t) => /^\d+ min$/.test(t.textContent ?? "")).map((t) => {
            const box = t.getBoundingClientRect();
            return { left: box.left, right: box.right };
          }),
        );
        expect(labels.length).toBeGreaterThan(1);
        labels.slice(1).forEach((label, i) => expect(label.left, `label ${i + 2} of ${labels.length}`).toBeGreaterThan(labels[i]!.right + 4));
      }
    });
  });
});
