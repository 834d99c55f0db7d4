import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Dates are shown in UTC whatever the reader's zone: the tests run in a zone that is not UTC.
process.env.TZ = "Europe/Berlin";

// The browser files spend much of their time waiting on Chromium, its timers and the stand-in, so
// several of them run at once: two on a machine of up to seven cores, four on eight or more (the
// builds that run beside them in scripts/test yield the processor to them). Each has its own stand-in
// platform (its own port and folder), its own server of the pages and its own browser with a new
// profile. WEB_BROWSER_WORKERS sets how many, 1 running them one after another.
const cores = availableParallelism();
const browserWorkers = Number(process.env.WEB_BROWSER_WORKERS) || (cores >= 8 ? 4 : 2);

export default defineConfig({
  plugins: [react()],
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "happy-dom",
          include: ["tests/**/*.test.{ts,tsx}"],
          restoreMocks: true,
          // First and on every core: the quick answers come before the browsers start.
          sequence: { groupOrder: 0 },
          maxWorkers: cores,
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          environment: "node",
          include: ["e2e/**/*.test.ts"],
          // A route check runs axe in both palettes: allow for a slow, shared machine.
          testTimeout: 120_000,
          hookTimeout: 60_000,
          // A page's answer to a click waits on the browser, its timers and the stand-in, as
          // Playwright's own waits do (30 s): expect.poll's own second runs out on a busy machine
          // while the page is still on its way to the state the test waits for.
          expect: { poll: { timeout: 30_000 } },
          sequence: { groupOrder: 1 },
          maxWorkers: browserWorkers,
        },
      },
    ],
  },
});
