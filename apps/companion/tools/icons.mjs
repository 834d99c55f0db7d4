// Draws the program's bundle icons (apps/companion/icons/) from the pages' favicon.svg with Debian's
// Chromium. Run by hand when the artwork changes: node apps/companion/tools/icons.mjs
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const here = new URL("..", import.meta.url).pathname;
const svg = await readFile(join(here, "../web/public/favicon.svg"), "utf8");
const profile = await mkdtemp(join(tmpdir(), "icons-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const page = await browser.newPage();
for (const [name, size] of [["32x32.png", 32], ["128x128.png", 128], ["128x128@2x.png", 256]]) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    `<html><body style="margin:0"><div style="width:${size}px;height:${size}px">` +
      `${svg.replace("<svg ", '<svg width="100%" height="100%" ')}</div></body></html>`,
  );
  await writeFile(join(here, "icons", name), await page.screenshot({ omitBackground: true }));
}
await browser.close();
await rm(profile, { recursive: true, force: true });
