// Debian's Chromium, driven headless on loopback only: one browser per test file, a fresh context
// (its own storage) per test. Each launch has a new, empty profile folder of its own, so files run
// side by side do not share one.
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

export function launchBrowser(): Promise<Browser> {
  // launch() gives the browser a new, empty profile of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
    ],
  });
}

export async function newContext(browser: Browser, options: BrowserContextOptions = {}): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  // Nothing leaves the machine: the web fonts and anything else off loopback are refused.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  // The window's splash leaves as soon as the pilot is read instead of after the mark's whole play
  // (the pages honour this for the page tests only; the program's window never sets it).
  await context.addInitScript(() => {
    Object.defineProperty(window, "__corvane_page_tests__", { value: true });
  });
  return context;
}
