import tailwindcss from "@tailwindcss/vite";
import { tanstackRouter } from "@tanstack/router-plugin/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { earlyStart } from "./scripts/early-start.mjs";
import { PUBLIC_PATHS } from "./scripts/public-pages.mjs";
import { routeSizes } from "./scripts/route-sizes.mjs";

export default defineConfig({
  plugins: [
    tanstackRouter({ target: "react", autoCodeSplitting: true, routesDirectory: "src/routes", generatedRouteTree: "src/routeTree.gen.ts" }),
    react(),
    tailwindcss(),
    routeSizes(),
    // A pilot remembered as signed in opens the welcome mostly once welcomed, and is sent on to the
    // fleet desk, whose code the home page loads for a signed-in pilot alone.
    earlyStart({ hydrated: PUBLIC_PATHS, sentOn: { "/welcome": "/" }, forMembers: { "/": "/src/components/FleetDesk.tsx" } }),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
    assetsDir: "assets",
    rolldownOptions: {
      onwarn(warning, warn) {
        // The style sheet's generator writes no source map of its own; the sheet needs none.
        if (warning.code === "SOURCEMAP_BROKEN") return;
        warn(warning);
      },
      output: {
        codeSplitting: {
          groups: [
            { name: "first", tags: ["$initial"] },
            // The airframe's frame and the small pieces its pages share (2 KB of gzip or less
            // each): one request for every airframe page instead of up to three beside the route's
            // own chunks, on an origin with six connections.
            { name: "airframe", test: /\/src\/components\/airframe\/(Frame|share|Jobs)\.tsx$/, includeDependenciesRecursively: false },
          ],
        },
      },
    },
  },
});
