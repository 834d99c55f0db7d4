// A build plugin that prints, after the client build, the gzip size of the JavaScript that the first
// page loads and of what each route adds on top of it (its own chunks and the shared chunks only it
// brings), so that a page that pulls in too much shows at each build.
import { gzipSync } from "node:zlib";
import { relative } from "node:path";

const ROUTES = /\/src\/routes\/(.+)\.tsx(\?|$)/;

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

/** Everything a chunk loads before it runs: itself and its static imports, transitively. */
function closure(bundle, name, into = new Set()) {
  if (into.has(name) || !bundle[name]) return into;
  into.add(name);
  for (const next of bundle[name].imports ?? []) closure(bundle, next, into);
  return into;
}

/** The route file of each chunk that the router loads on demand: "pc.log", "__root", ... */
export function routeOf(moduleId) {
  const m = moduleId ? ROUTES.exec(moduleId.replaceAll("\\", "/")) : null;
  return m ? m[1] : null;
}

export function routeSizes() {
  return {
    name: "route-sizes",
    apply: "build",
    generateBundle(_options, bundle) {
      if (this.environment?.name === "ssr") return;
      const gzip = new Map();
      const size = (name) => {
        if (!gzip.has(name)) gzip.set(name, gzipSync(bundle[name].code ?? "").length);
        return gzip.get(name);
      };
      const entry = Object.keys(bundle).find((n) => bundle[n].type === "chunk" && bundle[n].isEntry);
      if (!entry) return;
      const first = closure(bundle, entry);
      const perRoute = new Map();
      for (const [name, chunk] of Object.entries(bundle)) {
        if (chunk.type !== "chunk" || first.has(name)) continue;
        const route = routeOf(chunk.facadeModuleId) ?? Object.keys(chunk.modules ?? {}).map(routeOf).find(Boolean);
        if (!route) continue;
        const set = perRoute.get(route) ?? new Set();
        for (const n of closure(bundle, name)) if (!first.has(n)) set.add(n);
        perRoute.set(route, set);
      }
      const total = (names) => [...names].reduce((sum, n) => sum + size(n), 0);
      const lines = [`route sizes (gzip): first page ${kb(total(first))} (${relative(".", entry)} and its imports)`];
      for (const [route, names] of [...perRoute].sort(([a], [b]) => a.localeCompare(b))) {
        lines.push(`  ${route.padEnd(28)} +${kb(total(names))}`);
      }
      console.log(lines.join("\n"));
    },
  };
}
