// The visitor's first paint: hydrate a prerendered public page, or start clean.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import type { Me } from "@tdw/api-client";
import { useSyncExternalStore } from "react";
import { queries } from "../api";
import { readStored, writeStored } from "./storage";

export const SIGNED_IN_KEY = "tdw.signed-in";

/**
 * The mark the page's head puts on the document's root element when the prerendered page is not
 * this reader's (a pilot remembered as signed in): the style sheet leaves the page out of the
 * layout until the entry has put the reader's own in its place.
 */
export const STALE_PAGE_MARK = "data-stale-page";

export function clearStalePage(): void {
  document.documentElement.removeAttribute(STALE_PAGE_MARK);
}

export function rememberedSignedIn(): boolean {
  return readStored(SIGNED_IN_KEY) === "1";
}

export function rememberSignedIn(signedIn: boolean): void {
  writeStored(SIGNED_IN_KEY, signedIn ? "1" : null);
}

export function primeVisitor(queryClient: QueryClient): void {
  queryClient.setQueryData(["me"], null, { updatedAt: 0 });
  queryClient.setQueryData(["config"], { maps: null, discord_invite: null }, { updatedAt: 0 });
}

export function entryPath(path: string, underHost: boolean): string | undefined {
  return underHost && /\.html$/i.test(path) ? "/" : undefined;
}

export function trimPath(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

export function shouldHydrate(root: Element, path: string, underHost: boolean): boolean {
  if (underHost) return false;
  const marked = root.getAttribute("data-prerendered");
  if (marked === null) return false;
  return trimPath(path) === marked && root.hasChildNodes() && !rememberedSignedIn();
}

const neverChanges = () => () => undefined;

/**
 * Whether this render hydrates prerendered markup (or is the prerender itself): React reads the
 * server's answer while it hydrates and the client's in every other render, and renders once more
 * with the client's as soon as the hydrated part is on the page.
 */
export function useHydrating(): boolean {
  return useSyncExternalStore(neverChanges, () => false, () => true);
}

/**
 * The signed-in pilot as a page draws them. While the page hydrates, the visitor the prerender drew
 * (nobody signed in, nothing pending) whatever the cache holds by then: the page's parts hydrate one
 * after another, and /me, asked as soon as the first of them is live, can answer before a later one
 * hydrates; that part would then differ from its markup. From the next render on, the cache's answer.
 */
export function usePilot(): { pilot: Me | null | undefined; pending: boolean } {
  const me = useQuery(queries.me());
  const hydrating = useHydrating();
  if (hydrating) return { pilot: null, pending: false };
  return { pilot: me.data, pending: me.isPending };
}
