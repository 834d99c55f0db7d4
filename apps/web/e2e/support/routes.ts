// The route harness: the built pages on loopback in front of the stand-in platform, opened in
// Debian's Chromium in the four settings (a browser or the program's window, signed out or in).
// Every check of a route: no console error, no serious or critical accessibility violation, and a
// light and a dark screenshot under test-results/.
import AxeBuilder from "@axe-core/playwright";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { expect } from "vitest";
import { installBridge, type BridgeSetup } from "./bridge";
import { launchBrowser, newContext } from "./browser";
import { startStandIn, type StandIn } from "./platform";
import { PILOT_TOKEN, SEED } from "./seed";
import { serve } from "./serve";

const web = join(import.meta.dirname, "..", "..");
export const SHOTS = join(web, "test-results");

export type Setting = "browser" | "host";
export interface Opened {
  page: Page;
  context: BrowserContext;
  /** Console errors and uncaught failures seen so far. */
  errors: string[];
  close(): Promise<void>;
}

export interface OpenOptions {
  /** The platform token of the reader: null signed out. */
  token?: string | null;
  colorScheme?: "light" | "dark";
  /** Under the host: the program's answers besides the defaults. */
  bridge?: Omit<BridgeSetup, "apiUrl" | "token">;
  viewport?: { width: number; height: number };
  /** false opens the page with scripts off, as a reader without JavaScript sees it. */
  javaScriptEnabled?: boolean;
  reducedMotion?: "reduce" | "no-preference";
  /** Runs on the new page before it is opened (e.g. to hold its clock). */
  prepare?: (page: Page) => Promise<void>;
}

export interface Harness {
  site: string;
  standIn: StandIn;
  open(setting: Setting, path: string, options?: OpenOptions): Promise<Opened>;
  stop(): Promise<void>;
}

/** Starts the stand-in (with the pages' seed unless given another), the site and Chromium. */
export async function startHarness(seed: unknown = SEED): Promise<Harness> {
  await mkdir(SHOTS, { recursive: true });
  const standIn = await startStandIn(seed);
  const site = await serve(join(web, "dist"), standIn.url);
  let chromium: Browser;
  try {
    chromium = await launchBrowser();
  } catch (error) {
    await site.close();
    await standIn.stop();
    throw error;
  }
  return {
    site: site.origin,
    standIn,
    async open(setting, path, options = {}) {
      const token = options.token === undefined ? PILOT_TOKEN : options.token;
      const context = await newContext(chromium, {
        colorScheme: options.colorScheme ?? "light",
        ...(options.viewport ? { viewport: options.viewport } : {}),
        ...(options.javaScriptEnabled === false ? { javaScriptEnabled: false } : {}),
        ...(options.reducedMotion ? { reducedMotion: options.reducedMotion } : {}),
      });
      if (setting === "browser" && token) {
        await context.addCookies([{ name: "tdw_session", value: token, url: site.origin }]);
      }
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(e.message));
      page.on("console", (m) => {
        // A refused request (401 signed out, a blocked outside host) is the browser's own line.
        if (m.type() === "error" && !/Failed to load resource/.test(m.text())) errors.push(m.text());
      });
      if (setting === "host") await installBridge(page, { apiUrl: standIn.url, token, ...(options.bridge ?? {}) });
      await options.prepare?.(page);
      await page.goto(`${site.origin}${setting === "host" && path === "/" ? "/app.html" : path}`);
      return { page, context, errors, close: () => context.close() };
    },
    async stop() {
      await chromium.close();
      await site.close();
      await standIn.stop();
    },
  };
}

/** Runs the checks of one opened page and closes it, whatever they find. */
export async function within(opened: Opened, run: (opened: Opened) => Promise<void>): Promise<void> {
  try {
    await run(opened);
  } finally {
    await opened.close();
  }
}

/**
 * Accessibility violations of serious or critical impact on the page as it stands. axe runs in the
 * page itself (its frames of the same origin too: the pages have no others, and the harness refuses
 * every other host) rather than finishing in a blank page opened beside it each time, and only the
 * violations are gathered whole (the rules that passed keep one node each).
 */
export async function seriousViolations(page: Page): Promise<string[]> {
  const result = await new AxeBuilder({ page }).setLegacyMode().options({ resultTypes: ["violations"] }).analyze();
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
}

/**
 * The checks every route passes: axe in both palettes, a screenshot of each, no console error.
 * `name` names the screenshots: test-results/{name}-light.png and -dark.png.
 */
export async function checkRoute(opened: Opened, name: string): Promise<void> {
  const { page } = opened;
  // The window's opening animation stands over the page until the pilot is read (the harness's
  // pages skip the mark's play, see newContext).
  await page.getByTestId("splash").waitFor({ state: "detached" });
  for (const scheme of ["light", "dark"] as const) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    expect(await seriousViolations(page), `${name} in ${scheme}`).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`), fullPage: true });
  }
  expect(opened.errors, name).toEqual([]);
}
