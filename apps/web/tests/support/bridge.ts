// A fake of the shell's bridge on window, recording every call.
import { vi } from "vitest";
import type { BridgeChannel, CorvaneBridge } from "../../src/host/bridge";

export interface FakeBridge extends CorvaneBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  emit(channel: BridgeChannel, payload: unknown): void;
  handlers: Map<BridgeChannel, Set<(payload: unknown) => void>>;
}

export function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeBridge {
  const handlers = new Map<BridgeChannel, Set<(payload: unknown) => void>>();
  const bridge: FakeBridge = {
    calls: [],
    answers: new Map(Object.entries(answers)),
    handlers,
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      bridge.calls.push({ command, args });
      const answer = bridge.answers.get(command);
      return answer ? answer(args) : null;
    }),
    listen: vi.fn(async (channel: BridgeChannel, handler: (payload: unknown) => void) => {
      const set = handlers.get(channel) ?? new Set();
      set.add(handler);
      handlers.set(channel, set);
      return () => set.delete(handler);
    }),
    autostartEnabled: vi.fn(async () => true),
    setAutostart: vi.fn(async () => undefined),
    contextMenu: vi.fn(async () => undefined),
    setWindowTheme: vi.fn(async () => undefined),
    emit(channel, payload) {
      for (const h of handlers.get(channel) ?? []) h(payload);
    },
  };
  return bridge;
}

export function installBridge(bridge: CorvaneBridge | undefined): void {
  Object.defineProperty(window, "__corvane__", { value: bridge ? Object.freeze(bridge) : undefined, configurable: true });
}

export const APP_INFO = {
  version: "0.4.2",
  client: "companion/0.4.2",
  home: "/home/pilot/.local/share/Tandemwing",
  api_url: "http://127.0.0.1:9/",
  airframes_dir: null,
  airframes_dir_error: "no X-Plane 12 installation found",
  log_path: "/home/pilot/.local/share/Tandemwing/logs/companion.log",
  read_only: false,
  tray_status: "idle",
  session: null,
  token_store: "the desktop's credential store",
  plugin_installed: null,
  plugin_current: null,
  plugin_ready: null,
  aircraft_dir: null,
  compat: null,
  plugin_behind: null,
  update_ready: null,
  unleased_run: null,
  xplane_open: null,
  settings: { read_only: false, channel: "stable", setup_hidden: false, skip_liveries: false },
};
