// A build plugin that writes a small inline script into the page's head, beside the entry's tag: it
// asks the browser for the chunks of the routes the address opens (modulepreload) and, in a plain
// browser, for /api/v1/me (and on an airframe's pages for its record), so that they travel while
// the entry chunk is still on its way instead of after it has run. The entry takes the answers from
// `window.__tdwEarly`. Under the program's window the bridge is there before the page's scripts and
// the platform is asked through it, so the requests are left to the entry. A prerendered public
// page the visitor's browser hydrates (one not remembered as signed in) is left as it is: its first
// paint is the page's own markup, which the early requests would only share the line with, and it
// reads /me once live; for a pilot remembered as signed in, who is drawn his own page instead, a
// second small script marks it to be left out of the layout.

/** Everything a chunk loads before it runs: itself and its static imports, transitively. */
function closure(bundle, name, into = new Set()) {
  if (into.has(name) || !bundle[name]) return into;
  into.add(name);
  for (const next of bundle[name].imports ?? []) closure(bundle, next, into);
  return into;
}

const ROUTE_FILE = /\/src\/routes\/(.+)\.tsx(\?|$)/;

const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The addresses a route file answers, as a regular expression's source: "pc" with children is a
 * layout and opens every address under /pc, "pc.log" only /pc/log, "airframes.$id" any one segment
 * in place of $id, "pc.index" /pc itself, "index" the home page. Null for the root.
 */
export function routePattern(name, names) {
  if (name === "__root") return null;
  const parts = name.split(".");
  const leafIndex = parts.at(-1) === "index";
  const segments = (leafIndex ? parts.slice(0, -1) : parts).map((p) => (p.startsWith("$") ? "[^/]+" : escapeRe(p)));
  const prefix = segments.length ? `/${segments.join("/")}` : "";
  const layout = !leafIndex && names.some((other) => other.startsWith(`${name}.`));
  if (layout) return `^${prefix}(?:/|$)`;
  return prefix === "" ? "^/$" : `^${prefix}/?$`;
}

/** The pattern of one exact address ("/pc" also with a closing slash). */
const exactPattern = (path) => (path === "/" ? "^/$" : `^${escapeRe(path.replace(/\/+$/, ""))}/?$`);

/**
 * [pattern, files] for each route: its chunks and the shared ones it needs that the entry lacks.
 * `forMembers` maps an address to a module its page loads only for a signed-in pilot (the home
 * page's fleet desk); such a row ends with a 1: the head asks for it for a remembered pilot alone.
 */
export function preloadTable(bundle, base = "/", forMembers = {}) {
  const entry = Object.keys(bundle).find((n) => bundle[n].type === "chunk" && bundle[n].isEntry);
  if (!entry) return [];
  const first = closure(bundle, entry);
  const perRoute = new Map();
  for (const [name, chunk] of Object.entries(bundle)) {
    if (chunk.type !== "chunk" || first.has(name) || !chunk.isDynamicEntry) continue;
    const m = chunk.facadeModuleId ? ROUTE_FILE.exec(chunk.facadeModuleId.replaceAll("\\", "/")) : null;
    if (!m) continue;
    const files = perRoute.get(m[1]) ?? new Set();
    for (const n of closure(bundle, name)) if (!first.has(n)) files.add(n);
    perRoute.set(m[1], files);
  }
  const names = [...perRoute.keys()];
  const table = [];
  for (const [route, files] of [...perRoute].sort(([a], [b]) => a.localeCompare(b))) {
    const pattern = routePattern(route, names);
    if (pattern !== null) table.push([pattern, [...files].sort().map((f) => `${base}${f}`)]);
  }
  for (const [path, module] of Object.entries(forMembers)) {
    const name = Object.keys(bundle).find((n) => bundle[n].type === "chunk" && bundle[n].isDynamicEntry && (bundle[n].facadeModuleId ?? "").replaceAll("\\", "/").endsWith(module));
    if (!name) throw new Error(`early-start: no chunk of its own holds ${module}`);
    const files = [...closure(bundle, name)].filter((n) => !first.has(n));
    table.push([exactPattern(path), files.sort().map((f) => `${base}${f}`), 1]);
  }
  return table;
}

/**
 * The inline script's body for a table of [pattern, files]: the files are written once, by their
 * place in one list, and without the directory and the ".js" they share. `sentOn` maps an address
 * a pilot remembered as signed in is as a rule sent on from (the welcome, once welcomed) to the
 * one he lands on: that one's chunks are asked for as well, beside the entry, not after /me.
 * The chunks are asked for at a low priority: they run only after the entry, which the page's first
 * paint waits for, so on a slow line they take the bandwidth the entry leaves.
 */
export function bootScript(table, dir = "/assets/", { hydrated = [], signedInKey = "tdw.signed-in", sentOn = {} } = {}) {
  const files = [...new Set(table.flatMap(([, fs]) => fs))].sort();
  const short = (f) => (f.startsWith(dir) && f.endsWith(".js") ? f.slice(dir.length, -3) : f);
  if (files.some((f) => short(f) === f)) throw new Error(`early-start: a route chunk lies outside ${dir}`);
  const rows = table.map(([pattern, fs, members]) => [pattern, fs.map((f) => files.indexOf(f)), ...(members ? [1] : [])]);
  return [
    "(function(){",
    `var p=location.pathname,q=p.replace(/\\/+$/,"")||"/",r=0;try{r=localStorage.getItem(${JSON.stringify(signedInKey)})==="1"}catch(e){}`,
    `if(${JSON.stringify(hydrated)}.indexOf(q)>=0&&!r)return;`,
    `var n=${JSON.stringify(files.map(short))},t=${JSON.stringify(rows)},h=document.head,seen={},s=${JSON.stringify(sentOn)},ps=[p];`,
    "if(r&&Object.prototype.hasOwnProperty.call(s,q))ps.push(s[q]);",
    "for(var a=0;a<ps.length;a++)for(var i=0;i<t.length;i++)if((r||!t[i][2])&&new RegExp(t[i][0]).test(ps[a]))for(var j=0;j<t[i][1].length;j++){var k=t[i][1][j];if(seen[k])continue;seen[k]=1;",
    `var l=document.createElement("link");l.rel="modulepreload";l.crossOrigin="";l.fetchPriority="low";l.href=${JSON.stringify(dir)}+n[k]+".js";h.appendChild(l)}`,
    'if(window.__corvane__||!window.fetch)return;',
    'var g=function(u){return fetch(u,{credentials:"same-origin",headers:{accept:"application/json"}}).catch(function(){return null})},e=window.__tdwEarly={me:g("/api/v1/me")};',
    // An airframe's pages all draw its record first: it is asked for beside /me, unless the
    // address asks for the administrator's view, whose requests carry a header of their own.
    'var m=/^\\/airframes\\/([A-Za-z0-9_-]+)(?:\\/|$)/.exec(p);if(m&&!/[?&]admin=/.test(location.search))e.airframe={id:m[1],answer:g("/api/v1/airframes/"+m[1])}',
    "})()",
  ].join("");
}

/**
 * The body of the plain script that marks a prerendered page a remembered pilot is not shown (the
 * entry draws his own page in its place) with `staleMark` on the document's root element; the
 * page's style sheet leaves a marked page out of the layout, which the markup of a long public page
 * would otherwise cost before it is thrown away, and the entry takes the mark off as it starts the
 * page. It runs where the parser meets it, before anything of the body is drawn.
 */
export function staleMarkScript({ hydrated = [], signedInKey = "tdw.signed-in", staleMark = "data-stale-page" } = {}) {
  return [
    "(function(){",
    'var q=location.pathname.replace(/\\/+$/,"")||"/";',
    `try{if(${JSON.stringify(hydrated)}.indexOf(q)>=0&&localStorage.getItem(${JSON.stringify(signedInKey)})==="1")document.documentElement.setAttribute(${JSON.stringify(staleMark)},"")}catch(e){}`,
    "})()",
  ].join("");
}

/**
 * `hydrated`: the public pages the build prerenders; `signedInKey`: the page's remembered sign-in;
 * `sentOn`: where a remembered pilot is sent on from an address (see `bootScript`); `forMembers`:
 * the module an address loads for a signed-in pilot alone (see `preloadTable`).
 */
export function earlyStart(options = {}) {
  let base = "/";
  return {
    name: "early-start",
    apply: "build",
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        if (!ctx.bundle) return html;
        const table = preloadTable(ctx.bundle, base, options.forMembers);
        const script = `<script type="module" async>${bootScript(table, `${base}assets/`, options)}</script>`;
        // An inline module script that is async runs as soon as the parser meets it, waiting neither
        // for the style sheets (as a plain inline script behind them would) nor for the document's
        // end; placed after the entry's tag, the entry is asked for first.
        const entryTag = /<script type="module"[^>]*\bsrc="[^"]*"[^>]*><\/script>/.exec(html);
        if (!entryTag) throw new Error("early-start: the page has no entry script");
        const at = entryTag.index + entryTag[0].length;
        const withBoot = `${html.slice(0, at)}\n    ${script}${html.slice(at)}`;
        if (!options.hydrated?.length) return withBoot;
        // A plain inline script waits for every style sheet above it: the mark's goes right after
        // the character set, ahead of them all.
        const charset = /<meta charset="[^"]*"\s*\/?>/i.exec(withBoot);
        if (!charset) throw new Error("early-start: the page names no character set");
        const after = charset.index + charset[0].length;
        return `${withBoot.slice(0, after)}\n    <script>${staleMarkScript(options)}</script>${withBoot.slice(after)}`;
      },
    },
  };
}
