// The shell's bridge as the program's window puts it on the page before any script runs: a frozen
// object at `window.__corvane__`. Commands take one JSON object of camelCase arguments and answer
// one JSON value; a refused command rejects with the program's sentence as a plain string.

export type BridgeChannel = "session" | "transfer" | "login" | "login-error";
export type BridgeUnlisten = () => void;
export type WindowTheme = "light" | "dark" | null;

export interface CorvaneBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(channel: BridgeChannel, handler: (payload: unknown) => void): Promise<BridgeUnlisten>;
  autostartEnabled(): Promise<boolean>;
  setAutostart(on: boolean): Promise<void>;
  contextMenu(): Promise<void>;
  setWindowTheme(theme: WindowTheme): Promise<void>;
}

declare global {
  interface Window {
    readonly __corvane__?: CorvaneBridge;
  }
}
