// The pages' polling: each list is asked for once per refresh, however many pieces of the page
// show it. Counted under the browser's fake clock, so a minute of polling takes no minute.
import type { Page, Request } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, within, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

const REFRESH_MS = 10_000;

/**
 * The GET requests whose path matches, from now on, and whether any platform request is open.
 * Requests are kept by their object: the browser at times reports one request's start twice
 * (seen under the window, where the platform is another origin), which a bare count of starts and
 * ends took for a request that never ended.
 */
function counter(page: Page, path: RegExp) {
  const seen: string[] = [];
  const counted = new Set<Request>();
  const open = new Set<Request>();
  const platform = (r: Request) => new URL(r.url()).pathname.startsWith("/api/");
  page.on("request", (r) => {
    if (!platform(r)) return;
    open.add(r);
    const url = new URL(r.url());
    if (r.method() === "GET" && path.test(url.pathname) && !counted.has(r)) {
      counted.add(r);
      seen.push(url.search);
    }
  });
  const done = (r: Request) => {
    open.delete(r);
  };
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return { seen, idle: () => open.size === 0 };
}

/** Moves the page's clock on a second at a time, letting each second's requests end. */
async function runFor(page: Page, idle: () => boolean, ms: number) {
  for (let at = 0; at < ms; at += 1000) {
    await page.clock.runFor(1000);
    await expect.poll(idle, { timeout: 30_000 }).toBe(true);
  }
}

describe("polling", () => {
  it.each(["browser", "host"] as const)("the fleet desk (%s) asks for the airframe list once per refresh", async (setting) => {
    const bridge = { info: { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } } };
    await within(await harness.open(setting, "/", { bridge }), async ({ page }) => {
      // The fake clock from the page's first script on.
      await page.clock.install();
      const lists = counter(page, /^\/api\/v1\/airframes$/);
      await page.reload();
      await page.getByTestId("fleet-desk").waitFor();
      await runFor(page, lists.idle, 3_000);
      const settled = lists.seen.length;
      await runFor(page, lists.idle, 6 * REFRESH_MS);
      expect(lists.seen.length - settled).toBe(6);
    });
    // Sixty-three steps of the clock, each waiting for its requests to end: room for a slow machine.
  }, 360_000);
});
