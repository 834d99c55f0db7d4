// The pages' handle on the program under its window: one method per command, the event channels,
// start at login, the context menu and the window's theme. In a browser there is no host.
import { createContext, useContext } from "react";
import { configureApi } from "../api";
import type { BridgeChannel, CorvaneBridge, WindowTheme } from "./bridge";
import type {
  AppInfo, CheckoutOutcome, Compat, InstallPluginOutcome, LeaseSummary, LiverySummary, MaintainOutcome,
  OutboxView, PluginCheck, PublishInput, PublishOutcome, SettingsPatch, StatusRow, UpdateCheck, UpdateInfo,
  UploadRecord, UserRef, VersionSummary,
} from "./types";

export type Unlisten = () => void;

export interface Host {
  appInfo(): Promise<AppInfo>;
  sessionToken(): Promise<string | null>;
  settingsUpdate(patch: SettingsPatch): Promise<void>;
  installPlugin(): Promise<InstallPluginOutcome>;
  pluginCheck(): Promise<PluginCheck>;
  updateCheck(): Promise<UpdateCheck>;
  updateDownload(): Promise<UpdateInfo>;
  updateInstall(): Promise<string>;
  whoami(): Promise<UserRef | null>;
  loginStart(): Promise<string>;
  loginComplete(input: string): Promise<UserRef>;
  logout(): Promise<void>;
  status(): Promise<StatusRow[]>;
  checkout(hsUuid: string, setLastUsed: boolean): Promise<CheckoutOutcome>;
  release(hsUuid: string): Promise<LeaseSummary>;
  publish(hsUuid: string, input: PublishInput): Promise<PublishOutcome>;
  shareLivery(hsUuid: string, rightsConfirmed: boolean): Promise<LiverySummary>;
  maintain(hsUuid: string, action: string): Promise<MaintainOutcome>;
  openUrl(url: string): Promise<void>;
  compatRefresh(): Promise<Compat | null>;
  flyStart(hsUuid: string): Promise<void>;
  watchStart(hsUuid: string): Promise<void>;
  flyStop(): Promise<string | null>;
  versions(hsUuid: string): Promise<VersionSummary[]>;
  uploads(hsUuid: string): Promise<UploadRecord[]>;
  outbox(): Promise<OutboxView>;
  logsTail(lines: number): Promise<string[]>;
  exportDiagnostics(): Promise<string>;
  openPath(path: string): Promise<void>;
  autostartEnabled(): Promise<boolean>;
  setAutostart(on: boolean): Promise<void>;
  contextMenu(): Promise<void>;
  setWindowTheme(theme: WindowTheme): Promise<void>;
  listen(channel: BridgeChannel, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** The command methods with their argument names, in the order the commands take them. */
export const COMMANDS = {
  appInfo: [],
  sessionToken: [],
  settingsUpdate: ["patch"],
  installPlugin: [],
  pluginCheck: [],
  updateCheck: [],
  updateDownload: [],
  updateInstall: [],
  whoami: [],
  loginStart: [],
  loginComplete: ["input"],
  logout: [],
  status: [],
  checkout: ["hsUuid", "setLastUsed"],
  release: ["hsUuid"],
  publish: ["hsUuid", "input"],
  shareLivery: ["hsUuid", "rightsConfirmed"],
  maintain: ["hsUuid", "action"],
  openUrl: ["url"],
  compatRefresh: [],
  flyStart: ["hsUuid"],
  watchStart: ["hsUuid"],
  flyStop: [],
  versions: ["hsUuid"],
  uploads: ["hsUuid"],
  outbox: [],
  logsTail: ["lines"],
  exportDiagnostics: [],
  openPath: ["path"],
} as const satisfies Record<string, readonly string[]>;

export function commandName(method: string): string {
  return method.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
}

/** The program's refusal is its sentence as a plain text; anything else becomes a text too. */
function asSentence(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function bridge(): CorvaneBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__corvane__;
}

export function hostPresent(): boolean {
  const b = bridge();
  return b !== undefined && b !== null && typeof b.invoke === "function" && typeof b.listen === "function";
}

export function createHost(b: CorvaneBridge): Host {
  const host: Record<string, unknown> = {};
  for (const [method, keys] of Object.entries(COMMANDS)) {
    const command = commandName(method);
    host[method] = (...values: unknown[]) => {
      const args: Record<string, unknown> = {};
      (keys as readonly string[]).forEach((key, i) => {
        args[key] = values[i];
      });
      return Promise.resolve()
        .then(() => b.invoke(command, args))
        .catch((reason: unknown) => Promise.reject(asSentence(reason)));
    };
  }
  host.autostartEnabled = () => b.autostartEnabled();
  host.setAutostart = (on: boolean) => b.setAutostart(on);
  host.contextMenu = () => b.contextMenu();
  host.setWindowTheme = (theme: WindowTheme) => b.setWindowTheme(theme);
  host.listen = (channel: BridgeChannel, handler: (payload: unknown) => void) => b.listen(channel, handler);
  return Object.freeze(host) as unknown as Host;
}

export function detectHost(): Host | null {
  const b = bridge();
  return hostPresent() && b ? createHost(b) : null;
}

export const HostContext = createContext<Host | null>(null);

export function useHost(): Host | null {
  return useContext(HostContext);
}

/** Points the API client at the platform the program is set to, with its token and client text. */
export async function syncHostSession(host: Host): Promise<{ apiUrl: string; signedIn: boolean }> {
  const [info, token] = await Promise.all([host.appInfo(), host.sessionToken()]);
  configureApi({ baseUrl: info.api_url, bearer: token, client: info.client });
  return { apiUrl: info.api_url, signedIn: token !== null && token !== "" };
}
