// Runs every web test (the type check of the pages' and the tests' sources, Vitest for the pure
// parts, Chromium for the built pages), tells the wall time of each project and its slowest files,
// and ends with one line: "web: N passed, N failed". Exits non-zero on any failure.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(fileURLToPath(new URL(".", import.meta.url)), "..");
const run = (cmd, args) => spawnSync(cmd, args, { cwd: web, stdio: "inherit" }).status ?? 1;

let failedToStart = 0;
if (!existsSync(join(web, "dist", "app.html"))) {
  // The browser tests load the built pages.
  if (run("npm", ["run", "build", "--silent"]) !== 0) failedToStart = 1;
}

// The type check beside the tests (it reads the sources, not the built pages); its failure counts as one.
const typecheck = new Promise((resolve) => {
  const child = spawn("npx", ["tsc", "--noEmit", "-p", "tsconfig.json"], { cwd: web, stdio: ["ignore", "pipe", "pipe"] });
  const said = [];
  child.stdout.on("data", (d) => said.push(d));
  child.stderr.on("data", (d) => said.push(d));
  child.on("error", (error) => resolve({ ok: false, text: String(error) }));
  child.on("close", (code) => resolve({ ok: code === 0, text: Buffer.concat(said).toString() }));
});

const out = mkdtempSync(join(tmpdir(), "web-tests-"));
const report = join(out, "vitest.json");
const began = Date.now();
const status = run("npx", ["vitest", "run", "--reporter=dot", "--reporter=json", `--outputFile.json=${report}`]);
const typed = await typecheck;
if (!typed.ok) console.log(`\ntype check (tsc --noEmit) failed:\n${typed.text}`);

let passed = 0;
let failed = failedToStart + (typed.ok ? 0 : 1);
if (existsSync(report)) {
  const result = JSON.parse(readFileSync(report, "utf8"));
  passed = result.numPassedTests ?? 0;
  // A file that fails before its tests run (an import that breaks) counts as one failure.
  const brokenFiles = (result.testResults ?? []).filter(
    (file) => file.status === "failed" && !(file.assertionResults ?? []).some((a) => a.status === "failed"),
  ).length;
  failed += (result.numFailedTests ?? 0) + brokenFiles;
  if (status !== 0 && failed === 0) failed = 1; // a file that failed to load counts as a failure
  printTimes(result.testResults ?? [], Date.now() - began);
  printFailures(result.testResults ?? []);
} else {
  failed += 1;
}
rmSync(out, { recursive: true, force: true });

/** Each project's wall time (its first file's start to its last file's end) and every file's, slowest first. */
function printTimes(files, total) {
  const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`.padStart(8);
  const timed = files
    .filter((f) => typeof f.startTime === "number" && typeof f.endTime === "number")
    .map((f) => ({
      name: relative(web, f.name),
      project: /(^|[\\/])e2e[\\/]/.test(relative(web, f.name)) ? "browser" : "unit",
      start: f.startTime,
      end: f.endTime,
      status: f.status,
    }));
  console.log("\nweb test times (wall):");
  for (const project of ["unit", "browser"]) {
    const mine = timed.filter((f) => f.project === project);
    if (mine.length === 0) continue;
    const wall = Math.max(...mine.map((f) => f.end)) - Math.min(...mine.map((f) => f.start));
    console.log(`${seconds(wall)}  ${project} (${mine.length} files)`);
    for (const f of mine.sort((a, b) => b.end - b.start - (a.end - a.start))) {
      console.log(`  ${seconds(f.end - f.start)}  ${f.name}${f.status === "passed" ? "" : ` (${f.status})`}`);
    }
  }
  console.log(`${seconds(total)}  all of vitest`);
}
/** The failed tests by name, last, so that the end of a long log says which ones they were. */
function printFailures(files) {
  const lines = [];
  if (!typed.ok) lines.push(`  the type check: ${firstLine(typed.text)}`);
  for (const file of files) {
    const name = relative(web, file.name);
    const failures = (file.assertionResults ?? []).filter((a) => a.status === "failed");
    if (file.status === "failed" && failures.length === 0) lines.push(`  ${name}: ${firstLine(file.message)}`);
    for (const a of failures) lines.push(`  ${name} > ${a.fullName}: ${firstLine(a.failureMessages?.[0])}`);
  }
  if (lines.length === 0) return;
  console.log("\nfailed:");
  for (const line of lines) console.log(line);
}
function firstLine(text) {
  const plain = String(text ?? "").replace(/\u001b\[[0-9;]*m/g, "");
  return (plain.split("\n").find((l) => l.trim() !== "") ?? "").trim().slice(0, 300);
}
console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && status === 0 ? 0 : 1);
