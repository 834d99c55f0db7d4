// What the benches share: the stand-in platform with a seed of its own, and the built pages served
// on loopback in front of it (the platform's paths handed on), as the site's one origin serves both.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createServer, request as forward } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { gzipSync } from "node:zlib";

const web = join(import.meta.dirname, "..");
// WEB_DIST serves another build of the pages (a copy of the one before a change, to measure both in turn).
const dist = process.env.WEB_DIST ?? join(web, "dist");
const program = process.env.STAND_IN_PLATFORM ?? join(web, "..", "..", "build", "tools", "stand-in-platform", "stand-in-platform");

export async function standIn(seed) {
  const dir = await mkdtemp(join(tmpdir(), "bench-stand-in-"));
  await writeFile(join(dir, "seed.json"), JSON.stringify(seed));
  const child = spawn(program, ["--port", "0", "--seed", join(dir, "seed.json")], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve) => createInterface({ input: child.stdout }).on("line", (l) => /^http:/.test(l) && resolve(l.trim())));
  return { url, stop: async () => { child.kill("SIGTERM"); await rm(dir, { recursive: true, force: true }); } };
}

/**
 * The pages in front of the platform; `gzip` compresses the pages' files as a real site would.
 * `onAnswer(path)` is told of each platform answer handed on, once its last byte has gone out.
 */
export function site(platform, { gzip = false, onAnswer = undefined } = {}) {
  const server = createServer(async (req, res) => {
    if (/^\/(api|releases|healthz)(\/|$|\?)/.test(req.url)) {
      const out = forward(new URL(req.url, platform), { method: req.method, headers: { ...req.headers, host: new URL(platform).host } }, (a) => {
        res.writeHead(a.statusCode, a.headers);
        if (onAnswer) res.on("finish", () => onAnswer(req.url.split("?")[0]));
        a.pipe(res);
      });
      req.pipe(out);
      return;
    }
    const path = req.url.split("?")[0];
    // The public pages as the site serves them, prerendered; every other path gets the window's page.
    const pub = { "/": "index.html", "/guide": "guide/index.html", "/privacy": "privacy/index.html" }[path.replace(/(.)\/$/, "$1")];
    const file = path.startsWith("/assets/") ? join(dist, path) : join(dist, pub ?? "app.html");
    try {
      const body = await readFile(file);
      const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html";
      res.writeHead(200, gzip ? { "content-type": type, "content-encoding": "gzip" } : { "content-type": type });
      res.end(gzip ? gzipSync(body) : body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}
