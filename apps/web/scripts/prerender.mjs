// After the client build: keeps the window's page as app.html, prerenders the public pages with
// their own head, and writes the public address into the static files.
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build, loadEnv } from "vite";
import { PUBLIC_PATHS } from "./public-pages.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "dist");
const ssrOut = join(root, "dist-ssr");

const escapeText = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const escapeAttr = (t) => escapeText(t).replace(/"/g, "&quot;");

function setMeta(html, attr, key, content) {
  const re = new RegExp(`<meta ${attr}="${key.replace(/[.:]/g, "\\$&")}" content="[^"]*"\\s*/?>`);
  const tag = `<meta ${attr}="${key}" content="${escapeAttr(content)}" />`;
  if (!re.test(html)) throw new Error(`the page template has no meta ${attr}="${key}"`);
  return html.replace(re, tag);
}

/** The template with the head of one public page. */
export function rewriteHead(template, head, siteUrl) {
  let html = template.replace(/<title>[^<]*<\/title>/, `<title>${escapeText(head.title)}</title>`);
  html = setMeta(html, "name", "description", head.description);
  html = setMeta(html, "name", "robots", head.robots);
  html = setMeta(html, "property", "og:title", head.title);
  html = setMeta(html, "property", "og:description", head.description);
  html = setMeta(html, "property", "og:url", head.canonical ?? `${siteUrl}/`);
  html = setMeta(html, "name", "twitter:title", head.title);
  html = setMeta(html, "name", "twitter:description", head.description);
  const canonical = /<link rel="canonical" href="[^"]*"\s*\/?>/;
  html = head.canonical === null
    ? html.replace(canonical, "")
    : html.replace(canonical, `<link rel="canonical" href="${escapeAttr(head.canonical)}" />`);
  return html;
}

export function fillRoot(html, path, markup) {
  const empty = '<div id="root"></div>';
  if (!html.includes(empty)) throw new Error("the page template has no empty root element");
  return markup === null ? html : html.replace(empty, `<div id="root" data-prerendered="${escapeAttr(path)}">${markup}</div>`);
}

async function main() {
  const env = loadEnv("production", root, "VITE_");
  const siteUrl = (process.env.VITE_SITE_URL || env.VITE_SITE_URL || "").replace(/\/+$/, "");
  if (!/^https:\/\//.test(siteUrl)) throw new Error("VITE_SITE_URL must be the platform's https address");

  const template = await readFile(join(dist, "index.html"), "utf8");
  await writeFile(join(dist, "app.html"), template);

  await build({
    root,
    logLevel: "warn",
    build: { ssr: "src/prerender.tsx", outDir: ssrOut, emptyOutDir: true, sourcemap: false, copyPublicDir: false },
  });
  const { renderPage, pageHead } = await import(pathToFileURL(join(ssrOut, "prerender.js")).href);

  for (const path of PUBLIC_PATHS) {
    const markup = await renderPage(path);
    const html = fillRoot(rewriteHead(template, pageHead(path, false), siteUrl), path, markup);
    const file = path === "/" ? join(dist, "index.html") : join(dist, path.slice(1), "index.html");
    await mkdir(dirname(file), { recursive: true });
    await writeFile(file, html);
    console.log(`prerender: ${path} ${markup === null ? "(head only: no page for it in the route table)" : "rendered"}`);
  }
  await rm(ssrOut, { recursive: true, force: true });

  for (const name of ["robots.txt", "sitemap.xml", "llms.txt"]) {
    const file = join(dist, name);
    await writeFile(file, (await readFile(file, "utf8")).replaceAll("%SITE_URL%", siteUrl));
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  main().catch((error) => {
    console.error(`prerender: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  });
}
