// Serves the built pages on loopback the way the program's window is served: any path without a
// file of its own gets index.html.
import { readFile, stat } from "node:fs/promises";
import { createServer, request as forward, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".map": "application/json",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
  ".txt": "text/plain; charset=utf-8",
  ".xml": "application/xml",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

async function isFile(path: string): Promise<boolean> {
  return (await stat(path).catch(() => null))?.isFile() ?? false;
}

/** The file answering a request path, inside the build folder. */
export async function lookup(dist: string, url: string): Promise<string> {
  let path = url.split(/[?#]/, 1)[0]!;
  if (path.endsWith("/")) path = path.slice(0, -1);
  let decoded: string;
  try {
    decoded = decodeURIComponent(path);
  } catch {
    decoded = path;
  }
  const key = decoded === "" ? "index.html" : decoded.replace(/^\//, "");
  for (const candidate of [key, `${key}.html`, `${key}/index.html`]) {
    const full = normalize(join(dist, candidate));
    if (full.startsWith(dist + sep) && (await isFile(full))) return full;
  }
  return join(dist, "index.html");
}

/** Whether a request path belongs to the platform rather than to the pages (a browser at the site). */
export function platformPath(url: string): boolean {
  return /^\/(api|releases|healthz)(\/|$|\?)/.test(url);
}

/**
 * Serves the build folder; with `platform` (the stand-in platform's origin), the platform's own paths
 * are handed on to it, as the site's one origin serves both in a browser.
 */
export async function serve(dist: string, platform?: string): Promise<{ origin: string; close: () => Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    if (platform && platformPath(req.url ?? "/")) {
      const target = new URL(req.url ?? "/", platform);
      const headers = { ...req.headers, host: target.host };
      // The stand-in sees a same-origin request, as the platform would behind the site.
      delete headers.origin;
      const out = forward(target, { method: req.method, headers }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      });
      out.on("error", (error) => {
        res.writeHead(502, { "content-type": "text/plain" });
        res.end(String(error));
      });
      req.pipe(out);
      return;
    }
    try {
      const file = await lookup(dist, req.url ?? "/");
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch (error) {
      res.writeHead(500, { "content-type": "text/plain" });
      res.end(String(error));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
