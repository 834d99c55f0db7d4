import { afterEach, describe, expect, it, vi } from "vitest";
import { bootScript, earlyStart, preloadTable, routePattern, staleMarkScript } from "../scripts/early-start.mjs";
import { SIGNED_IN_KEY, STALE_PAGE_MARK } from "../src/lib/visitor";

const NAMES = ["__root", "index", "pc", "pc.index", "pc.log", "logbook", "airframes.index", "airframes.$id", "airframes.$id.index", "airframes.$id.flights.$fid"];

describe("the addresses a route file answers", () => {
  it.each([
    ["index", "/", true],
    ["index", "/guide", false],
    ["pc", "/pc", true],
    ["pc", "/pc/log", true],
    ["pc", "/pcx", false],
    ["pc.index", "/pc", true],
    ["pc.index", "/pc/", true],
    ["pc.index", "/pc/log", false],
    ["pc.log", "/pc/log", true],
    ["pc.log", "/pc/log/x", false],
    ["logbook", "/logbook/", true],
    ["logbook", "/logbook/2", false],
    ["airframes.index", "/airframes/", true],
    ["airframes.index", "/airframes/af-kilo", false],
    ["airframes.$id", "/airframes/af-kilo/schedule", true],
    ["airframes.$id.index", "/airframes/af-kilo", true],
    ["airframes.$id.index", "/airframes/af-kilo/schedule", false],
    ["airframes.$id.flights.$fid", "/airframes/af-kilo/flights/f-1", true],
    ["airframes.$id.flights.$fid", "/airframes/af-kilo/flights", false],
  ])("%s answers %s: %s", (name, path, answers) => {
    expect(new RegExp(routePattern(name, NAMES)!).test(path)).toBe(answers);
  });

  it("the root answers through its children, not by a pattern of its own", () => expect(routePattern("__root", NAMES)).toBeNull());
});

// A bundle as the build hands it over: the entry, two routes, a shared chunk of theirs, one the entry
// already loads and a component only a route's code imports on demand.
const chunk = (fields: Record<string, unknown>) => ({ type: "chunk", imports: [], ...fields });
const BUNDLE = {
  "assets/index-a.js": chunk({ isEntry: true, imports: ["assets/react-b.js"] }),
  "assets/react-b.js": chunk({}),
  "assets/pc-c.js": chunk({ isDynamicEntry: true, facadeModuleId: "/w/src/routes/pc.tsx?tsr-split=component", imports: ["assets/NotOnThisPc-d.js", "assets/react-b.js"] }),
  "assets/NotOnThisPc-d.js": chunk({ imports: ["assets/react-b.js"] }),
  "assets/pc.index-e.js": chunk({ isDynamicEntry: true, facadeModuleId: "/w/src/routes/pc.index.tsx?tsr-split=component", dynamicImports: ["assets/Overview-f.js"] }),
  "assets/Overview-f.js": chunk({ isDynamicEntry: true, facadeModuleId: "/w/src/components/pc/Overview.tsx" }),
  "assets/logbook-g.js": chunk({ isDynamicEntry: true, facadeModuleId: "/w/src/routes/logbook.tsx?tsr-split=component", imports: ["assets/NotOnThisPc-d.js"] }),
  "assets/index-h.css": { type: "asset" },
};

describe("the table of each route's chunks", () => {
  it("lists a route's own chunks and the shared ones the entry lacks, never the entry's nor those loaded on demand", () => {
    expect(preloadTable(BUNDLE, "/")).toEqual([
      ["^/logbook/?$", ["/assets/NotOnThisPc-d.js", "/assets/logbook-g.js"]],
      ["^/pc(?:/|$)", ["/assets/NotOnThisPc-d.js", "/assets/pc-c.js"]],
      ["^/pc/?$", ["/assets/pc.index-e.js"]],
    ]);
  });

  it("is empty without an entry", () => expect(preloadTable({ "a.js": chunk({}) })).toEqual([]));

  it("lists a module loaded on demand for members apart, marked, with what it needs that the entry lacks", () => {
    expect(preloadTable(BUNDLE, "/", { "/pc": "/src/components/pc/Overview.tsx" }).at(-1)).toEqual(["^/pc/?$", ["/assets/Overview-f.js"], 1]);
    expect(() => preloadTable(BUNDLE, "/", { "/": "/src/components/Nowhere.tsx" })).toThrow(/Nowhere/);
  });
});

describe("the head's script", () => {
  const table = preloadTable(BUNDLE, "/");
  const run = (path: string, bridge: boolean, options?: { hydrated: string[]; signedInKey?: string; sentOn?: Record<string, string> }) => {
    window.history.replaceState(null, "", path);
    document.head.innerHTML = "";
    delete window.__tdwEarly;
    if (bridge) (window as { __corvane__?: unknown }).__corvane__ = {};
    const fetch = vi.spyOn(window, "fetch").mockResolvedValue(new Response("{}"));
    new Function(bootScript(table, "/assets/", options))();
    delete (window as { __corvane__?: unknown }).__corvane__;
    const links = [...document.head.querySelectorAll("link")].map((l) => [l.rel, l.getAttribute("href")]);
    const early = window.__tdwEarly as { me?: unknown } | undefined;
    return { links, fetched: fetch.mock.calls.map((c) => String(c[0])), early };
  };
  afterEach(() => {
    delete window.__tdwEarly;
    localStorage.clear();
  });

  it("preloads each chunk of the routes the address opens once, and asks for /me", () => {
    const { links, fetched, early } = run("/pc", false);
    expect(links).toEqual([
      ["modulepreload", "/assets/NotOnThisPc-d.js"],
      ["modulepreload", "/assets/pc-c.js"],
      ["modulepreload", "/assets/pc.index-e.js"],
    ]);
    expect(fetched).toEqual(["/api/v1/me"]);
    expect(early?.me).toBeInstanceOf(Promise);
  });

  it.each([
    ["/airframes/af-kilo", ["/api/v1/me", "/api/v1/airframes/af-kilo"], "af-kilo"],
    ["/airframes/af-kilo/schedule", ["/api/v1/me", "/api/v1/airframes/af-kilo"], "af-kilo"],
    ["/airframes/af-kilo?admin=true", ["/api/v1/me"], undefined],
    ["/airframes/", ["/api/v1/me"], undefined],
    ["/airframes/a%2Fb", ["/api/v1/me"], undefined],
  ])("on %s asks for %o", (path, fetched, id) => {
    const { fetched: asked, early } = run(path, false);
    expect([asked, (early as { airframe?: { id: string } } | undefined)?.airframe?.id]).toEqual([fetched, id]);
  });

  // They run only after the entry, so they leave the line to it.
  it("asks for the chunks at a low priority", () => {
    run("/pc", false);
    expect([...document.head.querySelectorAll("link")].map((l) => l.fetchPriority)).toEqual(["low", "low", "low"]);
  });

  it("preloads nothing for an address no route table row opens", () => expect(run("/nowhere", false).links).toEqual([]));

  it("under the program's window leaves /me to the entry, which asks through the program's set-up", () => {
    const { links, fetched, early } = run("/logbook", true);
    expect(links.length).toBe(2);
    expect(fetched).toEqual([]);
    expect(early).toBeUndefined();
  });

  // The entry hydrates these as they are and reads /me once live; a pilot remembered as signed in
  // is not hydrated, so the head starts his page.
  it.each([
    ["/pc", null, 3, ["/api/v1/me"]],
    ["/pc/", null, 3, ["/api/v1/me"]],
    ["/pc", "1", 3, ["/api/v1/me"]],
    ["/logbook", null, 0, []],
    ["/logbook/", null, 0, []],
    ["/logbook", "1", 2, ["/api/v1/me"]],
  ])("on %s, remembered %s, preloads %s chunks and asks for %o", (path, remembered, preloads, fetched) => {
    if (remembered) localStorage.setItem(SIGNED_IN_KEY, remembered);
    const { links, fetched: asked } = run(path, false, { hydrated: ["/logbook"], signedInKey: SIGNED_IN_KEY });
    expect([links.length, asked]).toEqual([preloads, fetched]);
  });

  // A remembered pilot is as a rule sent on from the first address to the second: the second's
  // chunks travel beside the entry too; a visitor stays on the first, and gets its chunks alone.
  it.each([
    ["/logbook", "1", ["/assets/NotOnThisPc-d.js", "/assets/logbook-g.js", "/assets/pc-c.js", "/assets/pc.index-e.js"]],
    ["/logbook/", "1", ["/assets/NotOnThisPc-d.js", "/assets/logbook-g.js", "/assets/pc-c.js", "/assets/pc.index-e.js"]],
    ["/logbook", null, ["/assets/NotOnThisPc-d.js", "/assets/logbook-g.js"]],
    ["/pc", "1", ["/assets/NotOnThisPc-d.js", "/assets/pc-c.js", "/assets/pc.index-e.js"]],
  ])("on %s, remembered %s, with the pilot sent on to /pc, preloads %o", (path, remembered, preloads) => {
    if (remembered) localStorage.setItem(SIGNED_IN_KEY, remembered);
    const { links } = run(path, false, { hydrated: [], signedInKey: SIGNED_IN_KEY, sentOn: { "/logbook": "/pc" } });
    expect(links.map(([, href]) => href)).toEqual(preloads);
  });

  // The desk's code is asked for a remembered pilot alone, on its own address and on the one he is
  // sent on from; a visitor's page never loads it.
  it.each([
    ["/pc", "1", true],
    ["/logbook", "1", true],
    ["/pc", null, false],
    ["/logbook", null, false],
  ])("on %s, remembered %s, preloads the members' module: %s", (path, remembered, preloaded) => {
    if (remembered) localStorage.setItem(SIGNED_IN_KEY, remembered);
    const members = preloadTable(BUNDLE, "/", { "/pc": "/src/components/pc/Overview.tsx" });
    window.history.replaceState(null, "", path);
    document.head.innerHTML = "";
    vi.spyOn(window, "fetch").mockResolvedValue(new Response("{}"));
    new Function(bootScript(members, "/assets/", { hydrated: [], signedInKey: SIGNED_IN_KEY, sentOn: { "/logbook": "/pc" } }))();
    const hrefs = [...document.head.querySelectorAll("link")].map((l) => l.getAttribute("href"));
    expect(hrefs.includes("/assets/Overview-f.js")).toBe(preloaded);
  });

  it("reads the page's own remembered sign-in when the build names no other", () => {
    localStorage.setItem(SIGNED_IN_KEY, "1");
    expect(run("/logbook", false, { hydrated: ["/logbook"] }).fetched).toEqual(["/api/v1/me"]);
  });

  it("refuses a chunk outside the assets' directory rather than write a wrong address", () => {
    expect(() => bootScript([["^/$", ["/elsewhere/x.js"]]])).toThrow(/outside/);
  });
});

describe("the mark of a prerendered page a remembered pilot is not shown", () => {
  const marked = (path: string, options?: { hydrated: string[]; signedInKey?: string }) => {
    window.history.replaceState(null, "", path);
    document.documentElement.removeAttribute(STALE_PAGE_MARK);
    new Function(staleMarkScript(options))();
    return document.documentElement.hasAttribute(STALE_PAGE_MARK);
  };
  afterEach(() => {
    document.documentElement.removeAttribute(STALE_PAGE_MARK);
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it.each([
    ["/logbook", "1", true],
    ["/logbook/", "1", true],
    ["/logbook", null, false],
    ["/logbook", "0", false],
    ["/pc", "1", false],
    ["/logbook/2", "1", false],
  ])("on %s, remembered %s, marks the page: %s", (path, remembered, expected) => {
    if (remembered) localStorage.setItem(SIGNED_IN_KEY, remembered);
    expect(marked(path, { hydrated: ["/logbook"], signedInKey: SIGNED_IN_KEY })).toBe(expected);
  });

  it("is the mark the entry takes off, read under the page's own remembered sign-in by default", () => {
    localStorage.setItem(SIGNED_IN_KEY, "1");
    expect(marked("/", { hydrated: ["/"] })).toBe(true);
  });

  it("leaves the page shown when the storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(marked("/logbook", { hydrated: ["/logbook"] })).toBe(false);
  });
});

describe("the page the build writes", () => {
  const HTML = [
    "<!doctype html><html><head>",
    '<meta charset="UTF-8" />',
    '<link rel="stylesheet" href="https://fonts.example/css" />',
    '<script type="module" crossorigin src="/assets/index-a.js"></script>',
    '<link rel="stylesheet" crossorigin href="/assets/index-h.css">',
    '</head><body><div id="root"></div></body></html>',
  ].join("\n");
  const written = (options: Parameters<typeof earlyStart>[0]) => {
    const plugin = earlyStart(options);
    (plugin.configResolved as (config: { base: string }) => void)({ base: "/" });
    const hook = plugin.transformIndexHtml as { handler: (html: string, ctx: { bundle: unknown }) => string };
    return hook.handler(HTML, { bundle: BUNDLE });
  };

  // A plain script below a style sheet would wait for it, and the page would be drawn first.
  it("marks the page in a plain script ahead of every style sheet, and starts the routes after the entry's tag", () => {
    const html = written({ hydrated: ["/"] });
    const mark = html.indexOf(`<script>${staleMarkScript({ hydrated: ["/"] })}</script>`);
    expect(mark).toBeGreaterThan(html.indexOf("<meta charset"));
    expect(mark).toBeLessThan(html.indexOf('<link rel="stylesheet"'));
    expect(html.indexOf('<script type="module" async>')).toBeGreaterThan(html.indexOf("/assets/index-a.js"));
  });

  it("writes no mark for a build that prerenders nothing", () => {
    expect(written({}).match(/<script>/g)).toBeNull();
  });
});
