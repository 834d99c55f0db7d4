// The reader's operating system and the links to the release files.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { useHost } from "./adapter";
import { hostQueries } from "./queries";

export type Platform = "windows" | "macos" | "linux";
export const PLATFORMS: readonly Platform[] = ["windows", "macos", "linux"];
export type ReleaseFile =
  | "companion.msi" | "companion.dmg" | "companion.AppImage" | "companion.deb" | "plugin.zip" | "latest.json";

export function platformOf(userAgent: string): Platform {
  if (/mac os x|macintosh/i.test(userAgent) && !/iphone|ipad/i.test(userAgent)) return "macos";
  if (/linux|x11|cros/i.test(userAgent) && !/android/i.test(userAgent)) return "linux";
  return "windows";
}

export function pagePlatform(): Platform {
  return typeof navigator === "undefined" ? "windows" : platformOf(navigator.userAgent);
}

export function usePlatform(): Platform {
  const [platform, setPlatform] = useState<Platform>("windows");
  useEffect(() => setPlatform(pagePlatform()), []);
  return platform;
}

export function companionFile(platform: Platform): ReleaseFile {
  return platform === "macos" ? "companion.dmg" : platform === "linux" ? "companion.AppImage" : "companion.msi";
}

export function platformName(platform: Platform): string {
  return platform === "macos" ? "macOS" : platform === "linux" ? "Linux" : "Windows";
}

export function releaseLink(base: string, file: ReleaseFile, channel = "latest"): string {
  return `${base.replace(/\/+$/, "")}/releases/${channel}/${file}`;
}

export function useReleaseLink(file: ReleaseFile, channel: "latest" | "stable" | "beta" = "latest"): string {
  const host = useHost();
  const info = useQuery({ ...hostQueries.info(host!), enabled: host !== null });
  const base = host === null ? "" : (info.data?.api_url ?? window.location.origin);
  return releaseLink(base, file, channel);
}
