// Runs every web test (Vitest for the pure parts, Chromium for the built pages) and ends with one
// line: "web: N passed, N failed". Exits non-zero on any failure.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(fileURLToPath(new URL(".", import.meta.url)), "..");
const run = (cmd, args) => spawnSync(cmd, args, { cwd: web, stdio: "inherit" }).status ?? 1;

let failedToStart = 0;
if (!existsSync(join(web, "dist", "app.html"))) {
  // The browser tests load the built pages.
  if (run("npm", ["run", "build", "--silent"]) !== 0) failedToStart = 1;
}

const out = mkdtempSync(join(tmpdir(), "web-tests-"));
const report = join(out, "vitest.json");
const status = run("npx", ["vitest", "run", "--reporter=dot", "--reporter=json", `--outputFile.json=${report}`]);

let passed = 0;
let failed = failedToStart;
if (existsSync(report)) {
  const result = JSON.parse(readFileSync(report, "utf8"));
  passed = result.numPassedTests ?? 0;
  // A file that fails before its tests run (an import that breaks) counts as one failure.
  const brokenFiles = (result.testResults ?? []).filter(
    (file) => file.status === "failed" && !(file.assertionResults ?? []).some((a) => a.status === "failed"),
  ).length;
  failed += (result.numFailedTests ?? 0) + brokenFiles;
  if (status !== 0 && failed === 0) failed = 1; // a file that failed to load counts as a failure
} else {
  failed += 1;
}
rmSync(out, { recursive: true, force: true });
console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && status === 0 ? 0 : 1);
