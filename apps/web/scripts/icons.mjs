// Draws the icons (the pages' and the desktop program's) and the link-preview picture from
// public/favicon.svg with Debian's Chromium.
// Run by hand when the artwork changes: node scripts/icons.mjs
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const pub = new URL("../public/", import.meta.url).pathname;
const svg = await readFile(join(pub, "favicon.svg"), "utf8");
const profile = await mkdtemp(join(tmpdir(), "icons-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const page = await browser.newPage();

async function shot(width, height, html) {
  await page.setViewportSize({ width, height });
  await page.setContent(`<html><body style="margin:0">${html}</body></html>`);
  return page.screenshot({ omitBackground: true });
}

const icon = (size, pad = 0) =>
  `<div style="width:${size}px;height:${size}px;background:${pad ? "#1d6ff2" : "transparent"};display:flex;align-items:center;justify-content:center">` +
  `<div style="width:${size - 2 * pad}px;height:${size - 2 * pad}px">${svg.replace("<svg ", '<svg width="100%" height="100%" ')}</div></div>`;

await writeFile(join(pub, "apple-touch-icon.png"), await shot(180, 180, icon(180)));
await writeFile(join(pub, "icon-192.png"), await shot(192, 192, icon(192)));
const big = await shot(512, 512, icon(512));
await writeFile(join(pub, "icon-512.png"), big);
await writeFile(join(pub, "maskable-512.png"), big);
await writeFile(
  join(pub, "og.png"),
  await shot(
    1200,
    630,
    `<div style="width:1200px;height:630px;background:#0b1f3a;color:#fff;font-family:sans-serif;display:flex;align-items:center;gap:48px;padding:0 96px;box-sizing:border-box">` +
      `<div style="width:200px;height:200px;flex:none">${svg.replace("<svg ", '<svg width="100%" height="100%" ')}</div>` +
      `<div><div style="font-size:72px;font-weight:700">Corvane</div><div style="font-size:34px;color:#b7c4d8;margin-top:16px">Several pilots, one aircraft, one logbook.<br/>Shared airframes for X-Plane 12.</div></div></div>`,
  ),
);

// favicon.ico: PNG images of 16, 32 and 48 pixels in one icon directory.
const sizes = [16, 32, 48];
const images = [];
for (const s of sizes) images.push(await shot(s, s, icon(s)));
const header = Buffer.alloc(6 + 16 * sizes.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(sizes.length, 4);
let offset = header.length;
sizes.forEach((s, i) => {
  const e = 6 + 16 * i;
  header.writeUInt8(s, e);
  header.writeUInt8(s, e + 1);
  header.writeUInt16LE(1, e + 4);
  header.writeUInt16LE(32, e + 6);
  header.writeUInt32LE(images[i].length, e + 8);
  header.writeUInt32LE(offset, e + 12);
  offset += images[i].length;
});
await writeFile(join(pub, "favicon.ico"), Buffer.concat([header, ...images]));

// The desktop program's bundle icons; the 32 by 32 one is its window's icon.
const bundle = new URL("../../companion/icons/", import.meta.url).pathname;
for (const [name, size] of [["32x32.png", 32], ["128x128.png", 128], ["128x128@2x.png", 256]]) {
  await writeFile(join(bundle, name), await shot(size, size, icon(size)));
}

await browser.close();
await rm(profile, { recursive: true, force: true });
