// The visitor's first paint: hydrate a prerendered public page, or start clean.
import type { QueryClient } from "@tanstack/react-query";
import { readStored, writeStored } from "./storage";

export const SIGNED_IN_KEY = "tdw.signed-in";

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
