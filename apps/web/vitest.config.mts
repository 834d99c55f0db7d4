import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Dates are shown in UTC whatever the reader's zone: the tests run in a zone that is not UTC.
process.env.TZ = "Europe/Berlin";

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
          fileParallelism: false,
        },
      },
    ],
  },
});
