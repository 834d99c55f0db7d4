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
    earlyStart({ hydrated: PUBLIC_PATHS }),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
    assetsDir: "assets",
    rollupOptions: {
      onwarn(warning, warn) {
        // The style sheet's generator writes no source map of its own; the sheet needs none.
        if (warning.code === "SOURCEMAP_BROKEN") return;
        warn(warning);
      },
    },
  },
});
