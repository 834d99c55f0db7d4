import { useSyncExternalStore } from "react";
import { readStored, writeStored } from "./storage";

export type ThemeChoice = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";
export const THEME_KEY = "corvane.theme";

export const THEMES: readonly { value: ThemeChoice; label: string; hint: string }[] = [
  { value: "system", label: "Follow the system", hint: "Light or dark as Windows is set." },
  { value: "light", label: "Light", hint: "The pale workspace." },
  { value: "dark", label: "Dark", hint: "A navy workspace, easier at night." },
];

const DARK_QUERY = "(prefers-color-scheme: dark)";
let current: ThemeChoice = "system";
const listeners = new Set<() => void>();
let media: MediaQueryList | null = null;
const onMediaChange = () => listeners.forEach((l) => l());

function isChoice(value: unknown): value is ThemeChoice {
  return value === "system" || value === "light" || value === "dark";
}

export function readTheme(): ThemeChoice {
  const stored = readStored(THEME_KEY);
  return isChoice(stored) ? stored : "system";
}

function systemDark(): boolean {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function resolveTheme(choice: ThemeChoice): ResolvedTheme {
  if (choice !== "system") return choice;
  return systemDark() ? "dark" : "light";
}

export function applyTheme(choice: ThemeChoice): void {
  current = choice;
  const root = document.documentElement;
  if (choice === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", choice);
  writeStored(THEME_KEY, choice);
  listeners.forEach((l) => l());
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1 && typeof window !== "undefined" && typeof window.matchMedia === "function") {
    media = window.matchMedia(DARK_QUERY);
    media.addEventListener("change", onMediaChange);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && media) {
      media.removeEventListener("change", onMediaChange);
      media = null;
    }
  };
}

export function useTheme(): ThemeChoice {
  return useSyncExternalStore(subscribe, () => current, () => "system");
}

export function useResolvedTheme(): ResolvedTheme {
  return useSyncExternalStore(subscribe, () => resolveTheme(current), () => "light");
}
