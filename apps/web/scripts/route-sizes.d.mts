import type { Plugin } from "vite";
export function routeOf(moduleId: string | null | undefined): string | null;
export function routeSizes(): Plugin;
