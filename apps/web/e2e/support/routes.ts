// The route harness: the built pages on loopback in front of the stand-in platform, opened in
// Debian's Chromium in the four settings (a browser or the program's window, signed out or in).
// Every check of a route: no console error, no serious or critical accessibility violation, no
// colour contrast axe could not decide that was not reviewed by hand, and a light and a dark
// screenshot under test-results/.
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
  /** The reader's locale and time zone (the browser's own by default). */
  locale?: string;
  timezoneId?: string;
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
        ...(options.locale ? { locale: options.locale } : {}),
        ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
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
 * Colour-contrast results axe could not decide ("incomplete": text over a picture, a gradient or a
 * drawing, or partly under another element), each looked at by hand: the nodes (what they match)
 * and why their contrast is fine, with the ratio worked out from the colours they are drawn in.
 * Anything else axe leaves undecided fails the check until it is mended or reviewed here.
 */
export const REVIEWED: readonly { matches: string; reason: string }[] = [
  {
    matches: '[data-testid="track-charts"] svg text',
    reason:
      "the charts' axis figures, drawn in ink-2 on the card's paper under at most a 10 % tint of a series: 5.0:1 or more in light, " +
      "8:1 or more in dark; axe does not look behind the drawing",
  },
  {
    matches: ".step-done > .step-mark",
    reason:
      "the tick of a step done, a character axe does not count as text; small bold type like the numbers of the steps to do, so " +
      "held to 4.5:1: the ok tone mixed 62 % with the ink is #237c5b in light, 4.69:1 on the canvas (#f3f5f9) and 5.11:1 on the " +
      "paper, and #7fd8b0 in dark, 11.0:1 on the canvas and 10.1:1 on the paper",
  },
  {
    matches: '[data-testid="landing"] :is(svg.masthead-scene, svg.scene) text',
    reason:
      "the landing's drawings, in fixed colours in both palettes, each text on a shape of its own drawing that axe does not look " +
      "behind (none covered by another: the codes of the flight watched stand clear of its pills and its aircraft); the lowest " +
      "pairs, every state of the loops counted: white on the blue label or phase (#1d6ff2) 4.56:1, #5b6b82 on the landing's sky " +
      "(#eef4fb) 4.90:1, on the fleet's canvas (#f3f5f9) 4.97:1 and on white 5.43:1, the chips 6.5:1 or more, #8ea3c0 on the " +
      "masthead's night (#0b1f3a) 6.41:1, the ink on the amber phase (#f2a93d) 8.43:1, the windshield's texts on #0b1220 8.9:1 or more",
  },
];

export interface AxeOptions {
  /** Only these rules (e.g. ["color-contrast"]); every rule when left out. */
  rules?: string[];
}

/**
 * What axe finds on the page as it stands: violations of serious or critical impact, and
 * colour-contrast nodes axe could not decide that are not in REVIEWED. axe runs once, in the page
 * itself (its frames of the same origin too: the pages have no others, and the harness refuses
 * every other host) rather than finishing in a blank page opened beside it each time; only the
 * violations and the undecided results are gathered whole (the rules that passed keep one node
 * each).
 */
export async function axeFindings(page: Page, options: AxeOptions = {}): Promise<string[]> {
  let axe = new AxeBuilder({ page }).setLegacyMode().options({ resultTypes: ["violations", "incomplete"] });
  if (options.rules) axe = axe.withRules(options.rules);
  const result = await axe.analyze();
  const violations = result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
  const undecided = result.incomplete.find((r) => r.id === "color-contrast")?.nodes ?? [];
  // Which of them were reviewed, asked of the page in one go.
  const reviewed = await page.evaluate(
    ([targets, kinds]) =>
      targets.map((target) => {
        const el = document.querySelector(target);
        return el !== null && kinds.some((kind) => el.matches(kind));
      }),
    [undecided.map((n) => n.target.join(" ")), REVIEWED.map((r) => r.matches)] as const,
  );
  const unreviewed = undecided
    .filter((_, i) => !reviewed[i])
    .map((n) => `color-contrast undecided: ${n.target.join(" ")} (${n.any.map((c) => c.message).join("; ")})`);
  return [...violations, ...unreviewed];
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
    expect(await axeFindings(page), `${name} in ${scheme}`).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`), fullPage: true });
  }
  expect(opened.errors, name).toEqual([]);
}
