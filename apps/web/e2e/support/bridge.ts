// A fake of the shell's bridge for the browser tests, put on the window before any script runs.
// The page's platform is the stand-in; the program's answers come from a table the test gives and
// may change while the page runs (window.__bridge).
import type { Page } from "playwright-core";

export interface BridgeSetup {
  apiUrl: string;
  /** The program's platform token: null when the program is signed out. */
  token: string | null;
  /** Fields of `app_info` that differ from the default answer. */
  info?: Record<string, unknown>;
  /** Answers by command name: a value, or `{ refuse: sentence }`. */
  answers?: Record<string, unknown>;
}

export const DEFAULT_INFO = {
  version: "0.4.2", client: "companion/0.4.2", home: "/home/pilot/.local/share/Tandemwing", api_url: "",
  airframes_dir: "/home/pilot/X-Plane 12/Aircraft/X-Aviation/CL650/airframes", airframes_dir_error: null,
  log_path: "/home/pilot/.local/share/Tandemwing/logs/companion.log", read_only: false, tray_status: "idle",
  session: null, token_store: "desktop's credential store", plugin_installed: true, plugin_current: true,
  plugin_ready: "1.4.0", aircraft_dir: "/home/pilot/X-Plane 12/Aircraft/X-Aviation/CL650", compat: null,
  plugin_behind: null, update_ready: null, unleased_run: null, xplane_open: false,
  settings: { read_only: false, channel: "stable", setup_hidden: false, skip_liveries: false },
};

function install(setup: BridgeSetup & { defaults: typeof DEFAULT_INFO }) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const handlers: Record<string, ((payload: unknown) => void)[]> = {};
  const info = { ...setup.defaults, api_url: setup.apiUrl, ...(setup.info ?? {}) };
  const answers: Record<string, unknown> = {
    app_info: info, session_token: setup.token, status: [], outbox: { pending: [], conflicts: [] }, logs_tail: [],
    ...(setup.answers ?? {}),
  };
  const control = {
    calls,
    answer(command: string, value: unknown) {
      answers[command] = value;
    },
    info(fields: Record<string, unknown>) {
      answers.app_info = { ...(answers.app_info as object), ...fields };
    },
    emit(channel: string, payload: unknown) {
      (handlers[channel] ?? []).forEach((h) => h(payload));
    },
  };
  Object.defineProperty(window, "__bridge", { value: control });
  Object.defineProperty(window, "__corvane__", {
    value: Object.freeze({
      invoke: async (command: string, args: Record<string, unknown>) => {
        calls.push({ command, args });
        const answer = answers[command];
        if (answer && typeof answer === "object" && "refuse" in answer) throw (answer as { refuse: string }).refuse;
        return answer === undefined ? null : structuredClone(answer);
      },
      listen: async (channel: string, handler: (payload: unknown) => void) => {
        (handlers[channel] ??= []).push(handler);
        return () => {
          handlers[channel] = (handlers[channel] ?? []).filter((h) => h !== handler);
        };
      },
      autostartEnabled: async () => false,
      setAutostart: async (on: boolean) => {
        calls.push({ command: "setAutostart", args: { on } });
      },
      contextMenu: async () => {
        calls.push({ command: "contextMenu", args: {} });
      },
      setWindowTheme: async (theme: unknown) => {
        calls.push({ command: "setWindowTheme", args: { theme } });
      },
    }),
  });
}

export async function installBridge(page: Page, setup: BridgeSetup): Promise<void> {
  await page.addInitScript(install, { ...setup, defaults: DEFAULT_INFO });
}

export interface BridgeCall {
  command: string;
  args: Record<string, unknown>;
}

export function bridgeCalls(page: Page): Promise<BridgeCall[]> {
  return page.evaluate(() => (window as unknown as { __bridge: { calls: BridgeCall[] } }).__bridge.calls);
}

export function emit(page: Page, channel: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([c, p]) => (window as unknown as { __bridge: { emit(c: string, p: unknown): void } }).__bridge.emit(c as string, p),
    [channel, payload] as const,
  );
}

export function answer(page: Page, command: string, value: unknown): Promise<void> {
  return page.evaluate(
    ([c, v]) => (window as unknown as { __bridge: { answer(c: string, v: unknown): void } }).__bridge.answer(c as string, v),
    [command, value] as const,
  );
}
