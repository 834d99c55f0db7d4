import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { lookup } from "./support/serve";

const dist = join(import.meta.dirname, "..", "dist");
const read = (name: string) => readFile(join(dist, name), "utf8");
const SITE = "https://corvane.app";

describe("the build output the program embeds", () => {
  it("holds the window's page, the public pages and the static files", async () => {
    const names = await readdir(dist, { recursive: true });
    for (const name of [
      "app.html", "index.html", "guide/index.html", "privacy/index.html", "robots.txt", "sitemap.xml", "site.webmanifest",
      "llms.txt", "favicon.ico", "favicon.svg", "apple-touch-icon.png", "icon-192.png", "icon-512.png", "maskable-512.png", "og.png",
    ]) {
      expect(names).toContain(name);
    }
    const assets = names.filter((n) => n.startsWith("assets/"));
    expect(assets.filter((n) => /^assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(n))).toHaveLength(1);
    expect(assets.filter((n) => /^assets\/index-[A-Za-z0-9_-]{8}\.css$/.test(n))).toHaveLength(1);
    for (const js of assets.filter((n) => n.endsWith(".js"))) expect(assets).toContain(`${js}.map`);
  });

  it.each([
    ["app.html", "Corvane: shared aircraft and fleet management for X-Plane 12", `${SITE}/`, "Several pilots, one aircraft, one logbook, for X-Plane 12."],
    ["index.html", "Corvane: shared aircraft and fleet management for X-Plane 12", `${SITE}/`, "Several pilots, one aircraft, one logbook. Book it"],
    ["guide/index.html", "Getting started with Corvane", `${SITE}/guide`, "Install the app and the plugin"],
    ["privacy/index.html", "How your data is kept at Corvane", `${SITE}/privacy`, "Plain words on what Corvane keeps"],
  ])("%s has its own head", async (name, title, canonical, preview) => {
    const html = await read(name);
    expect(html).toContain(`<title>${title}</title>`);
    expect(html).toContain(`<link rel="canonical" href="${canonical}" />`);
    expect(html).toContain(`<meta property="og:url" content="${canonical}" />`);
    expect(html).toMatch(new RegExp(`<meta property="og:description" content="${preview.replace(/[.]/g, "\\.")}`));
    expect(html).toContain('<meta name="robots" content="index, follow, max-image-preview:large" />');
    expect(html).toContain('<script type="application/ld+json">');
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"><\/script>/);
    expect(html).not.toContain("%VITE_SITE_URL%");
    // The site's own structured data, on the home page the questions' too, the head's early
    // start of the route's chunks and /me, an async module met after the entry's tag, and the
    // plain script that marks a prerendered page a remembered pilot is not shown, ahead of every
    // style sheet (which it would wait for).
    expect((html.match(/<script\b[^>]*>[^<]/g) ?? []).length).toBe(name === "index.html" ? 4 : 3);
    const boot = html.indexOf('<script type="module" async>(function(){');
    expect(boot).toBeGreaterThan(html.indexOf('<script type="module" crossorigin src='));
    expect(boot).toBeLessThan(html.indexOf("</head>"));
    const mark = html.indexOf("<script>(function(){");
    expect(mark).toBeGreaterThan(html.indexOf("<meta charset="));
    expect(mark).toBeLessThan(html.indexOf('<link rel="stylesheet"'));
  });

  // The build's chunking groups a few modules by hand: the entry stays one script that imports no
  // other chunk, and the airframe's frame and the pieces its pages share are one chunk of their own.
  it("the first page is one script, and the airframe pages' shared pieces one chunk", async () => {
    const assets = (await readdir(join(dist, "assets"))).filter((n) => n.endsWith(".js"));
    const entry = assets.find((n) => /^index-.*\.js$/.test(n))!;
    expect((await read(`assets/${entry}`)).match(/\bfrom\s*"\.\/[^"]+"|\bimport\s*"\.\/[^"]+"/g)).toBeNull();
    const sources = async (name: string) => (JSON.parse(await read(`assets/${name}.map`)) as { sources: string[] }).sources.map((s) => s.replace(/^.*\/src\//, ""));
    const shared = [];
    for (const name of assets) if ((await sources(name)).some((s) => /^components\/airframe\/(Frame|share|Jobs)\.tsx$/.test(s))) shared.push(name);
    expect(shared).toHaveLength(1);
    expect((await sources(shared[0]!)).sort()).toEqual(["components/airframe/Frame.tsx", "components/airframe/Jobs.tsx", "components/airframe/share.tsx"]);
  });

  it("the structured data is one JSON graph of three items", async () => {
    const html = await read("app.html");
    const block = /<script type="application\/ld\+json">([^<]*)<\/script>/.exec(html)![1]!;
    const graph = JSON.parse(block)["@graph"] as { "@type": string }[];
    expect(graph.map((g) => g["@type"])).toEqual(["Organization", "WebSite", "SoftwareApplication"]);
  });

  it("the static files name the public address", async () => {
    expect(await read("robots.txt")).toBe(`User-agent: *\nAllow: /\nDisallow: /api/\n\nSitemap: ${SITE}/sitemap.xml\n`);
    const sitemap = await read("sitemap.xml");
    expect([...sitemap.matchAll(/<loc>([^<]+)<\/loc>/g)].map((m) => m[1])).toEqual([`${SITE}/`, `${SITE}/guide`, `${SITE}/privacy`]);
    const manifest = JSON.parse(await read("site.webmanifest"));
    expect(manifest.icons.map((i: { src: string }) => i.src)).toEqual(["/icon-192.png", "/icon-512.png", "/maskable-512.png"]);
    expect(await read("llms.txt")).toContain(`[Getting started](${SITE}/guide)`);
  });

  it.each([
    ["/", "index.html"],
    ["/guide", "guide/index.html"],
    ["/guide/", "guide/index.html"],
    ["/pc/returns?x=1#top", "index.html"],
    ["/robots.txt", "robots.txt"],
    ["/%2e%2e/%2e%2e/etc/passwd", "index.html"],
    ["/../package.json", "index.html"],
  ])("the test server answers %s with %s", async (url, file) => {
    expect(await lookup(dist, url)).toBe(join(dist, file));
  });
});
