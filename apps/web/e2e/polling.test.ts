// The pages' polling: each list is asked for once per refresh, however many pieces of the page
// show it. Counted under the browser's fake clock, held still but for the test's own steps, so a
// minute of polling takes no minute and a slow or busy machine changes nothing that is counted.
//
// The page arms its next refresh when the previous answer is taken in (every change of a query
// sets its timer anew), so the clock only moves on once every platform request the page has made
// has been answered. The page's own record of what it asked for is read, not only the browser's
// network events: those come to the test later than the page makes its requests, and on a busy
// machine the clock ran on past a request still in flight, which pushed the next refresh out of a
// minute counted by the wall and found five refreshes where the page had made all of them.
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
const LIST = /^\/api\/v1\/airframes$/;

interface Asked {
  /** The page's clock when it asked for the list, one entry a request. */
  at: number[];
  /** The page's platform requests not yet answered. */
  open: number;
}

/** Keeps, in the page from its first script on, when it asks for the list and what is still open. */
function recordAsking(page: Page) {
  return page.addInitScript((list: string) => {
    const asked: Asked = { at: [], open: 0 };
    Object.defineProperty(window, "__asked", { value: asked });
    const pattern = new RegExp(list);
    const send = window.fetch;
    window.fetch = function (input: RequestInfo | URL, init?: RequestInit) {
      const request = input instanceof Request ? input : null;
      const url = new URL(request ? request.url : String(input), location.href);
      if (!url.pathname.startsWith("/api/")) return send.call(window, input, init);
      const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
      if (method === "GET" && pattern.test(url.pathname)) asked.at.push(Date.now());
      asked.open += 1;
      return send.call(window, input, init).finally(() => {
        asked.open -= 1;
      });
    };
  }, LIST.source);
}

const askedOf = (page: Page) => page.evaluate(() => (window as unknown as { __asked: Asked }).__asked);

/**
 * The browser's side: GET requests of the list the browser saw answered, and whether any platform
 * request is open. Requests are kept by their object, and counted once answered: the browser at
 * times reports one request's start twice (seen under the window, where the platform is another
 * origin). Only the document the test loads is counted, from its commit on: on a busy machine the
 * one opened before it made its first request after the listener was in place.
 */
function network(page: Page) {
  const ours = new Set<Request>();
  const counted = new Set<Request>();
  const open = new Set<Request>();
  let reloading = false;
  let loaded = false;
  const platform = (r: Request) => new URL(r.url()).pathname.startsWith("/api/");
  const list = (r: Request) => r.method() === "GET" && LIST.test(new URL(r.url()).pathname);
  page.on("request", (r) => {
    if (r.isNavigationRequest() && r.frame() === page.mainFrame()) reloading = true;
    if (!platform(r)) return;
    open.add(r);
    if (loaded && list(r)) ours.add(r);
  });
  page.on("framenavigated", (frame) => {
    if (reloading && frame === page.mainFrame()) loaded = true;
  });
  page.on("requestfinished", (r) => {
    open.delete(r);
    if (ours.has(r)) counted.add(r);
  });
  page.on("requestfailed", (r) => {
    open.delete(r);
  });
  return { lists: () => counted.size, idle: () => open.size === 0 };
}

/** Moves the page's clock on a second, then waits until every request the page made is answered. */
async function step(page: Page, idle: () => boolean) {
  await page.clock.runFor(1000);
  await expect.poll(async () => (await askedOf(page)).open === 0 && idle(), { timeout: 30_000 }).toBe(true);
}

describe("polling", () => {
  it.each(["browser", "host"] as const)("the fleet desk (%s) asks for the airframe list once per refresh", async (setting) => {
    const bridge = { info: { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } } };
    await within(await harness.open(setting, "/", { bridge }), async ({ page }) => {
      // The fake clock from the page's first script on, standing still between the test's steps.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await recordAsking(page);
      const net = network(page);
      await page.reload();
      // The desk is drawn and has its first list.
      for (let s = 0; ; s++) {
        expect(s, "the desk with its list within a minute of the page's clock").toBeLessThan(60);
        await step(page, net.idle);
        const drawn = await page.getByTestId("fleet-desk").count();
        if (drawn > 0 && (await askedOf(page)).at.length > 0) break;
      }
      // Six refreshes, each found by moving the clock on until the page asks again.
      const settled = (await askedOf(page)).at.length;
      for (let refresh = 1; refresh <= 6; refresh++) {
        for (let s = 0; ; s++) {
          expect(s, `refresh ${refresh} within two refreshes' time`).toBeLessThan((2 * REFRESH_MS) / 1000);
          await step(page, net.idle);
          const asked = (await askedOf(page)).at.length - settled;
          expect(asked, `requests by refresh ${refresh}`).toBeLessThanOrEqual(refresh);
          if (asked === refresh) break;
        }
      }
      const { at } = await askedOf(page);
      const gaps = at.slice(settled - 1).map((t, i, all) => (i === 0 ? 0 : t - all[i - 1]!)).slice(1);
      expect(gaps).toHaveLength(6);
      // Never sooner than a refresh (a second piece asking on its own), never a refresh skipped.
      for (const gap of gaps) {
        expect(gap).toBeGreaterThanOrEqual(REFRESH_MS);
        expect(gap).toBeLessThan(2 * REFRESH_MS);
      }
      // The browser saw the very requests the page made, and no other (the clock stands still now).
      await expect.poll(net.lists, { timeout: 30_000 }).toBe(at.length);
    });
    // Up to a hundred and thirty steps of the clock, each waiting for its requests: room for a slow machine.
  }, 360_000);
});
