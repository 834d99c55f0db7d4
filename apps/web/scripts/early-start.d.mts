import type { Plugin } from "vite";

export function routePattern(name: string, names: string[]): string | null;
/** A row: its pattern, its files, and a 1 when only a pilot remembered as signed in needs them. */
export type PreloadRow = [string, string[]] | [string, string[], 1];
export function preloadTable(bundle: Record<string, unknown>, base?: string, forMembers?: Record<string, string>): PreloadRow[];
export interface EarlyOptions {
  hydrated?: string[];
  signedInKey?: string;
  /** An address a remembered pilot is as a rule sent on from, to the one he lands on. */
  sentOn?: Record<string, string>;
  /** The module an address loads for a signed-in pilot alone, by the end of its path. */
  forMembers?: Record<string, string>;
  /** The mark on the document's root element of a prerendered page the entry does not hydrate. */
  staleMark?: string;
}
export function bootScript(table: PreloadRow[], dir?: string, options?: EarlyOptions): string;
export function staleMarkScript(options?: EarlyOptions): string;
export function earlyStart(options?: EarlyOptions): Plugin;
