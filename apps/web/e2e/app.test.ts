import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Browser, BrowserContext, Page, Request } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, newContext } from "./support/browser";
import { serve } from "./support/serve";

const web = join(import.meta.dirname, "..");
const dist = join(web, "dist");
const shots = join(web, "test-results");

let origin: string;
let stopServer: () => Promise<void>;
let chromium: Browser;

beforeAll(async () => {
  await mkdir(shots, { recursive: true });
  ({ origin, close: stopServer } = await serve(dist));
  chromium = await launchBrowser();
});
afterAll(async () => {
  await chromium?.close();
  await stopServer();
});

async function openBrowser(options: Parameters<typeof newContext>[1] = {}): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  const context = await newContext(chromium, options);
  return { context, close: () => context.close() };
}

function watch(page: Page) {
  const errors: string[] = [];
  const api: Request[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && !/net::ERR_FAILED|Failed to load resource/.test(m.text()) && errors.push(m.text()));
  page.on("request", (r) => r.url().includes("/api/") && api.push(r));
  return { errors, api };
}

const canvas = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe("in a browser (no host)", () => {
  it.each([
    ["light", "rgb(243, 245, 249)", null],
    ["dark", "rgb(11, 18, 32)", null],
  ] as const)("boots with the %s system palette", async (scheme, background, attribute) => {
    const browser = await openBrowser({ colorScheme: scheme });
    try {
      const page = await browser.context.newPage();
      const seen = watch(page);
      await page.goto(`${origin}/app.html`);
      await page.getByTestId("not-found").waitFor();
      expect(await page.textContent("h1")).toBe("Page not found");
      expect(await page.getByRole("link", { name: "Back to the fleet" }).getAttribute("href")).toBe("/");
      expect(new URL(page.url()).pathname).toBe("/app.html");
      expect(await page.getAttribute("html", "data-theme")).toBe(attribute);
      expect(await canvas(page)).toBe(background);
      await page.screenshot({ path: join(shots, `boot-${scheme}.png`), fullPage: true });
      expect(seen.errors).toEqual([]);
      // The frame asks who reads (and nothing else) of the site's own origin only.
      expect([...new Set(seen.api.map((r) => new URL(r.url()).pathname))].filter((p) => p !== "/api/v1/client-errors")).toEqual(["/api/v1/me"]);
      expect(seen.api.every((r) => r.url().startsWith(origin))).toBe(true);
    } finally {
      await browser.close();
    }
  });

  it("a stored choice beats the system, and the text size scales the root", async () => {
    const browser = await openBrowser({ colorScheme: "dark" });
    try {
      const page = await browser.context.newPage();
      await page.addInitScript(() => {
        localStorage.setItem("corvane.theme", "light");
        localStorage.setItem("corvane.text-size", "largest");
      });
      await page.goto(`${origin}/no/such/page`);
      await page.getByTestId("not-found").waitFor();
      expect(await page.getAttribute("html", "data-theme")).toBe("light");
      expect(await canvas(page)).toBe("rgb(243, 245, 249)");
      expect(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize)).toBe("18.2px");
    } finally {
      await browser.close();
    }
  });
});

/** A fake of the shell's bridge, put on the window before any script runs. */
function bridgeScript(apiUrl: string) {
  return `(() => {
    const calls = [];
    const handlers = {};
    window.__calls = calls;
    window.__emit = (channel, payload) => (handlers[channel] || []).forEach((h) => h(payload));
    const info = { version: "0.4.2", client: "companion/0.4.2", home: "/home/pilot/.local/share/Tandemwing",
      api_url: ${JSON.stringify(apiUrl)}, airframes_dir: null, airframes_dir_error: "no X-Plane found",
      log_path: "/home/pilot/.local/share/Tandemwing/logs/companion.log", read_only: false, tray_status: "idle",
      session: null, token_store: "file", plugin_installed: null, plugin_current: null, plugin_ready: null,
      aircraft_dir: null, compat: null, plugin_behind: null, update_ready: null, unleased_run: null,
      xplane_open: null, settings: { read_only: false, channel: "stable", setup_hidden: false, skip_liveries: false } };
    const answers = { app_info: () => info, session_token: () => "tok-123" };
    Object.defineProperty(window, "__corvane__", { value: Object.freeze({
      invoke: async (command, args) => { calls.push(["invoke", command, args]); const a = answers[command]; return a ? a(args) : null; },
      listen: async (channel, handler) => { calls.push(["listen", channel]); (handlers[channel] ||= []).push(handler);
        return () => { handlers[channel] = handlers[channel].filter((h) => h !== handler); }; },
      autostartEnabled: async () => false,
      setAutostart: async () => {},
      contextMenu: async () => { calls.push(["contextMenu"]); },
      setWindowTheme: async (theme) => { calls.push(["setWindowTheme", theme]); },
    }) });
  })();`;
}

describe("under the program's window (host present)", () => {
  it.each([["/app.html"], ["/APP.HTML"]])("opens %s as the home path and syncs the program's session", async (path) => {
    const browser = await openBrowser({ colorScheme: "dark" });
    try {
      const page = await browser.context.newPage();
      const seen = watch(page);
      const platform = `${origin}/platform`;
      await page.addInitScript(bridgeScript(platform));
      await page.route(`${platform}/api/v1/**`, (route) => route.fulfill({ status: 204 }));
      await page.goto(`${origin}${path}`);
      await page.locator("#root h1").first().waitFor(); // the home path (or the page) rendered
      expect(new URL(page.url()).pathname).toBe("/");
      const calls = (await page.evaluate(() => (window as unknown as { __calls: unknown[] }).__calls)) as unknown[][];
      // The program's session is read before the first render; the pages ask the rest afterwards.
      expect(calls.filter((c) => c[0] === "invoke").slice(0, 2).map((c) => c[1]).sort()).toEqual(["app_info", "session_token"]);
      expect(calls).toContainEqual(["setWindowTheme", null]);
      expect(calls.filter((c) => c[0] === "listen").map((c) => c[1]).sort()).toEqual(["login", "login-error", "session", "transfer"]);
      await page.screenshot({ path: join(shots, `host${path === "/app.html" ? "" : "-caps"}-dark.png`), fullPage: true });
      expect(seen.errors).toEqual([]);
    } finally {
      await browser.close();
    }
  });

  it("reports an unhandled failure to the program's platform with its token, without the home path", async () => {
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      const platform = `${origin}/platform`;
      await page.addInitScript(bridgeScript(platform));
      await page.route(`${platform}/api/v1/**`, (route) => route.fulfill({ status: 204 }));
      await page.goto(`${origin}/app.html`);
      await page.locator("#root h1").first().waitFor(); // the home path (or the page) rendered
      const request = page.waitForRequest(`${platform}/api/v1/client-errors`);
      await page.evaluate(() => {
        void Promise.reject(new Error("cannot read /home/pilot/.local/share/Tandemwing/state.json"));
      });
      const sent = await request;
      expect(sent.method()).toBe("POST");
      const headers = await sent.allHeaders();
      expect(headers.authorization).toBe("Bearer tok-123");
      expect(headers["x-tdw-client"]).toBe("companion/0.4.2");
      const body = sent.postDataJSON();
      expect(body).toMatchObject({ client: "web", version: "0.4.2", code: "Error", message: "cannot read ~/.local/share/Tandemwing/state.json" });
      expect(body.context).toEqual({ page: "/", shell: "companion/0.4.2" });
    } finally {
      await browser.close();
    }
  });

  it("a sign-in through the program re-reads its session", async () => {
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      await page.addInitScript(bridgeScript(`${origin}/platform`));
      await page.goto(`${origin}/app.html`);
      await page.locator("#root h1").first().waitFor(); // the home path (or the page) rendered
      await page.waitForFunction(() => (window as unknown as { __calls: unknown[][] }).__calls.filter((c) => c[0] === "listen").length === 4);
      await page.evaluate(() => (window as unknown as { __emit: (c: string, p: unknown) => void }).__emit("login", { id: "1", handle: "ana" }));
      await page.waitForFunction(
        () => (window as unknown as { __calls: unknown[][] }).__calls.filter((c) => c[1] === "session_token").length === 2,
      );
    } finally {
      await browser.close();
    }
  });
});

describe("the style sheet", () => {
  const FRAME = `<div class="shell" id="frame"><nav class="sidebar" id="rail"><div class="nav-group"><h2>Fleet</h2></div></nav>
    <div><main class="page" id="page"><button class="btn" id="off" disabled>Off</button></main></div></div>`;

  it.each([
    [1280, "standard", "row", "236px", "28px", "7px"],
    [1280, "largest", "row", "236px", "28px", "9.1px"],
    [860, "standard", "column", "auto", "28px", "7px"],
    [640, "standard", "column", "auto", "16px", "7px"],
  ])("at %s px with the %s text the frame is a %s, the rail %s wide", async (width, size, direction, rail, padding, buttonPadding) => {
    const browser = await openBrowser({ viewport: { width, height: 700 } });
    try {
      const page = await browser.context.newPage();
      await page.addInitScript((s) => localStorage.setItem("corvane.text-size", s), size);
      await page.goto(`${origin}/app.html`);
      await page.getByTestId("not-found").waitFor();
      await page.evaluate((html) => document.body.insertAdjacentHTML("beforeend", html), FRAME);
      const measured = await page.evaluate(() => {
        const css = (id: string) => getComputedStyle(document.getElementById(id)!);
        return {
          direction: css("frame").flexDirection,
          rail: css("rail").width === "auto" || css("rail").position === "static" ? "auto" : css("rail").width,
          padding: css("page").paddingLeft,
          buttonPadding: css("off").paddingTop,
          opacity: css("off").opacity,
          pointer: css("off").pointerEvents,
        };
      });
      expect(measured).toEqual({ direction, rail, padding, buttonPadding, opacity: "0.5", pointer: "none" });
    } finally {
      await browser.close();
    }
  });
});

describe("prerendered markup", () => {
  it.each([
    ["under the host", true, false],
    ["for a remembered sign-in", false, true],
  ])("is cleared before a fresh render %s", async (_, host, remembered) => {
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      if (host) await page.addInitScript(bridgeScript(`${origin}/platform`));
      if (remembered) await page.addInitScript(() => localStorage.setItem("tdw.signed-in", "1"));
      let served = false;
      await page.route(`${origin}/guide`, async (route) => {
        served = true;
        const html = (await (await fetch(`${origin}/guide/`)).text()).replace(
          '<div id="root"></div>',
          '<div id="root" data-prerendered="/guide"><p id="stale">stale guide</p></div>',
        );
        await route.fulfill({ status: 200, contentType: "text/html", body: html });
      });
      await page.goto(`${origin}/guide`);
      await page.locator("#root h1").first().waitFor(); // the home path (or the page) rendered
      expect(served).toBe(true);
      expect(await page.locator("#stale").count()).toBe(0);
      expect(await page.locator("#root").getAttribute("data-prerendered")).toBe("/guide");
      expect(await page.evaluate(() => document.documentElement.hasAttribute("data-stale-page"))).toBe(false);
      expect(await page.locator("#root").isVisible()).toBe(true);
    } finally {
      await browser.close();
    }
  });

  // Laying out a long public page only to throw it away would hold up the pilot's own.
  it("is never shown to a remembered sign-in, not even while the entry is on its way", async () => {
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      await page.addInitScript(() => localStorage.setItem("tdw.signed-in", "1"));
      const html = await (await fetch(`${origin}/guide/`)).text();
      const entry = /<script type="module" crossorigin src="([^"]+)"/.exec(html)![1];
      let release!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      await page.route(`${origin}${entry}`, async (route) => {
        await released;
        await route.continue();
      });
      // The page is parsed to its end while the entry is held (the page's load waits for it).
      await page.goto(`${origin}/guide/`, { waitUntil: "commit" });
      await page.waitForFunction(() => document.readyState !== "loading");
      expect(await page.locator("#root").getAttribute("data-prerendered")).toBe("/guide");
      expect(await page.locator("#root").isVisible()).toBe(false);
      release();
      await page.locator("#root h1").first().waitFor();
      expect(await page.evaluate(() => document.documentElement.hasAttribute("data-stale-page"))).toBe(false);
      expect(await page.locator("#root").isVisible()).toBe(true);
    } finally {
      await browser.close();
    }
  });
});
