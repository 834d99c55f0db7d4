import type { Plugin } from "vite";

export function routePattern(name: string, names: string[]): string | null;
export function preloadTable(bundle: Record<string, unknown>, base?: string): [string, string[]][];
export interface EarlyOptions {
  hydrated?: string[];
  signedInKey?: string;
}
export function bootScript(table: [string, string[]][], dir?: string, options?: EarlyOptions): string;
export function earlyStart(options?: EarlyOptions): Plugin;
