// The stand-in platform program on loopback, started once per test file with the pages' seed.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const repo = join(import.meta.dirname, "..", "..", "..", "..");

/** The stand-in's program: STAND_IN_PLATFORM, else the one of the repository's build folder. */
export function standInProgram(): string {
  const path = process.env.STAND_IN_PLATFORM ?? join(repo, "build", "tools", "stand-in-platform", "stand-in-platform");
  if (!existsSync(path)) {
    throw new Error(`no stand-in platform at ${path}: build it first (cmake --build build --target stand-in-platform)`);
  }
  return path;
}

export interface StandIn {
  url: string;
  /** POST to one of the stand-in's control endpoints (the clock, the seed, failures). */
  control(path: string, body: unknown): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startStandIn(seed: unknown): Promise<StandIn> {
  const dir = await mkdtemp(join(tmpdir(), "stand-in-pages-"));
  const seedFile = join(dir, "seed.json");
  await writeFile(seedFile, JSON.stringify(seed));
  const child: ChildProcess = spawn(standInProgram(), ["--port", "0", "--seed", seedFile, "--control"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      if (/^http:\/\/127\.0\.0\.1:\d+$/.test(line.trim())) resolve(line.trim());
    });
    child.once("exit", (code) => reject(new Error(`the stand-in platform ended before it served (exit ${code})`)));
    child.once("error", reject);
  });
  return {
    url,
    async control(path, body) {
      const answer = await fetch(`${url}/__control/${path}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!answer.ok) throw new Error(`control ${path}: ${answer.status} ${await answer.text()}`);
      const text = await answer.text();
      return text ? JSON.parse(text) : null;
    },
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}
