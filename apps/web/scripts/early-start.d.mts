import type { Plugin } from "vite";

export function routePattern(name: string, names: string[]): string | null;
export function preloadTable(bundle: Record<string, unknown>, base?: string): [string, string[]][];
export interface EarlyOptions {
  hydrated?: string[];
  signedInKey?: string;
  /** An address a remembered pilot is as a rule sent on from, to the one he lands on. */
  sentOn?: Record<string, string>;
}
export function bootScript(table: [string, string[]][], dir?: string, options?: EarlyOptions): string;
export function earlyStart(options?: EarlyOptions): Plugin;
