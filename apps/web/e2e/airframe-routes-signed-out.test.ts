// Every airframe page signed out, and the room each keeps while its answers come.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AIRFRAME_ROUTES } from "./support/airframeRoutes";
import { AIRFRAME_SEED } from "./support/airframeSeed";
import { checkRoute, startHarness, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

describe("signed out", () => {
  it.each(AIRFRAME_ROUTES)("%s asks to sign in", async (name, path) => {
    const opened = await harness.open("browser", path, { token: null });
    try {
      const { page } = opened;
      if (path.startsWith("/invites/")) {
        await page.getByText("You are invited to fly a shared aircraft").waitFor();
        expect(await page.getByTestId("accept-invite").getByRole("link", { name: "Sign in with Discord" }).getAttribute("href")).toBe("/api/v1/auth/discord/start?next=%2Finvites%2Fold-code");
      } else if (path.startsWith("/airframes/af")) {
        await page.getByTestId("sign-in-needed").waitFor();
        expect(await page.getByTestId("sign-in-needed").textContent()).toContain("Sign in to see this airframe");
      } else {
        await page.getByText(/Sign in/).first().waitFor();
      }
      await checkRoute(opened, `airframe-${name}-signed-out`);
    } finally {
      await opened.close();
    }
  });
});

describe("the room kept while the answers come", () => {
  // The answer is held back until the page stands with the footer drawn, then let through; the
  // layout shifts of the page are summed (on Lighthouse's phone screen).
  it.each([
    ["overview", "/airframes/af-echo", /\/api\/v1\/airframes\/af-echo$/, "overview"],
    ["pre-flight", "/airframes/af-mine/preflight", /\/api\/v1\/airframes\/af-mine$/, "preflight"],
    ["schedule", "/airframes/af-echo/schedule", /\/api\/v1\/airframes\/af-echo\/slots\?/, "airframe-schedule"],
    ["marketplace", "/airframes/", /\/api\/v1\/airframes\?scope=public/, "marketplace"],
  ])("%s: nothing moves when the answer comes late", async (_name, path, held, testId) => {
    const opened = await harness.open("browser", "/privacy", { viewport: { width: 412, height: 823 } });
    try {
      const { page, context } = opened;
      let release = () => {};
      const letThrough = new Promise<void>((resolve) => (release = resolve));
      await context.route(held, async (route) => {
        await letThrough;
        await route.continue();
      });
      await page.addInitScript(() => {
        const w = window as unknown as { shifted: number };
        w.shifted = 0;
        // The page's own: what moves in its main part or the footer under it (the bars above are the frame's).
        const own = (n: Node | null) => {
          const el = n instanceof Element ? n : (n?.parentElement ?? null);
          return el !== null && el.closest("main, footer") !== null;
        };
        new PerformanceObserver((list) => {
          for (const e of list.getEntries() as (PerformanceEntry & { value: number; sources: { node: Node | null }[] })[]) {
            if (e.sources.some((source) => own(source.node))) w.shifted += e.value;
          }
        }).observe({ type: "layout-shift", buffered: true });
      });
      await page.goto(`${harness.site}${path}`);
      await page.getByTestId("pilot-footer").waitFor();
      release();
      await page.getByTestId(testId).waitFor();
      await page.waitForLoadState("networkidle");
      // Two frames for the last shift to be reported.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect(await page.evaluate(() => (window as unknown as { shifted: number }).shifted)).toBeLessThan(0.01);
    } finally {
      await opened.close();
    }
  });
});
