import { afterEach, describe, expect, it } from "vitest";
import { clientHeader, configureApi } from "../src/api";
import { COMMANDS, commandName, createHost, detectHost, hostPresent, syncHostSession, type Host } from "../src/host/adapter";
import { companionFile, platformName, platformOf, releaseLink } from "../src/host/platform";
import { APP_INFO, fakeBridge, installBridge } from "./support/bridge";
import { fakeFetch } from "./support/fetch";

afterEach(() => installBridge(undefined));

describe("the host over the bridge", () => {
  it("is absent in a browser and present once the bridge is on the window", () => {
    expect(hostPresent()).toBe(false);
    expect(detectHost()).toBeNull();
    installBridge(fakeBridge());
    expect(hostPresent()).toBe(true);
    expect(detectHost()).not.toBeNull();
  });

  it("refuses a bridge object without its operations", () => {
    installBridge({} as never);
    expect(hostPresent()).toBe(false);
  });

  const cases: [keyof typeof COMMANDS, unknown[], string, Record<string, unknown>][] = [
    ["appInfo", [], "app_info", {}],
    ["sessionToken", [], "session_token", {}],
    ["settingsUpdate", [{ channel: "beta" }], "settings_update", { patch: { channel: "beta" } }],
    ["installPlugin", [], "install_plugin", {}],
    ["pluginCheck", [], "plugin_check", {}],
    ["updateCheck", [], "update_check", {}],
    ["updateDownload", [], "update_download", {}],
    ["updateInstall", [], "update_install", {}],
    ["whoami", [], "whoami", {}],
    ["loginStart", [], "login_start", {}],
    ["loginComplete", ["tandemwing://x?code=1"], "login_complete", { input: "tandemwing://x?code=1" }],
    ["logout", [], "logout", {}],
    ["status", [], "status", {}],
    ["checkout", ["u-1", true], "checkout", { hsUuid: "u-1", setLastUsed: true }],
    ["release", ["u-1"], "release", { hsUuid: "u-1" }],
    ["publish", ["u-1", { name: "N" }], "publish", { hsUuid: "u-1", input: { name: "N" } }],
    ["shareLivery", ["u-1", true], "share_livery", { hsUuid: "u-1", rightsConfirmed: true }],
    ["maintain", ["u-1", "clean_cabin"], "maintain", { hsUuid: "u-1", action: "clean_cabin" }],
    ["openUrl", ["https://example.org/"], "open_url", { url: "https://example.org/" }],
    ["compatRefresh", [], "compat_refresh", {}],
    ["flyStart", ["u-1"], "fly_start", { hsUuid: "u-1" }],
    ["watchStart", ["u-1"], "watch_start", { hsUuid: "u-1" }],
    ["flyStop", [], "fly_stop", {}],
    ["versions", ["u-1"], "versions", { hsUuid: "u-1" }],
    ["uploads", ["u-1"], "uploads", { hsUuid: "u-1" }],
    ["outbox", [], "outbox", {}],
    ["logsTail", [300], "logs_tail", { lines: 300 }],
    ["exportDiagnostics", [], "export_diagnostics", {}],
    ["openPath", ["/home/p/x"], "open_path", { path: "/home/p/x" }],
  ];

  it("has exactly the twenty-nine command methods", () => {
    expect(Object.keys(COMMANDS).sort()).toEqual(cases.map((c) => c[0]).sort());
  });

  it.each(cases)("%s sends one %s command with camelCase keys", async (method, values, command, args) => {
    const bridge = fakeBridge({ [command]: () => "answer" });
    const host = createHost(bridge);
    const call = host[method] as (...v: unknown[]) => Promise<unknown>;
    await expect(call(...values)).resolves.toBe("answer");
    expect(bridge.calls).toEqual([{ command, args }]);
    expect(commandName(method)).toBe(command);
  });

  it("rejects with the program's sentence as a plain text", async () => {
    const bridge = fakeBridge({
      checkout: () => Promise.reject("a session runs: stop it first"),
      release: () => Promise.reject(new Error("no lease on this PC")),
    });
    const host = createHost(bridge);
    await expect(host.checkout("u", false)).rejects.toBe("a session runs: stop it first");
    await expect(host.release("u")).rejects.toBe("no lease on this PC");
  });

  it("is frozen and passes the shell's own services through", async () => {
    const bridge = fakeBridge();
    const host = createHost(bridge);
    expect(Object.isFrozen(host)).toBe(true);
    await host.setWindowTheme(null);
    await host.setAutostart(true);
    expect(await host.autostartEnabled()).toBe(true);
    await host.contextMenu();
    expect(bridge.setWindowTheme).toHaveBeenCalledWith(null);
    expect(bridge.setAutostart).toHaveBeenCalledWith(true);
    expect(bridge.contextMenu).toHaveBeenCalledOnce();
    const seen: unknown[] = [];
    const unlisten = await host.listen("transfer", (p) => seen.push(p));
    bridge.emit("transfer", 1);
    unlisten();
    bridge.emit("transfer", 2);
    expect(seen).toEqual([1]);
  });
});

describe("syncHostSession", () => {
  it.each([
    ["tok-1", true, "Bearer tok-1"],
    [null, false, null],
  ])("with the token %s points the client at the program's platform", async (token, signedIn, authorization) => {
    const { sent } = fakeFetch();
    const host: Host = createHost(fakeBridge({ app_info: () => APP_INFO, session_token: () => token }));
    await expect(syncHostSession(host)).resolves.toEqual({ apiUrl: "http://127.0.0.1:9/", signedIn });
    expect(clientHeader()).toBe("companion/0.4.2");
    const { api } = await import("../src/api");
    await api.POST("/api/v1/auth/logout");
    expect(sent[0]!.url).toBe("http://127.0.0.1:9/api/v1/auth/logout");
    expect(sent[0]!.headers.get("authorization")).toBe(authorization);
    expect(sent[0]!.headers.get("x-tdw-client")).toBe("companion/0.4.2");
  });

  it("leaves the client as it was when a command fails", async () => {
    configureApi({ baseUrl: "http://127.0.0.1:7", bearer: "old", client: "companion/0.1.0" });
    const host = createHost(fakeBridge({ app_info: () => APP_INFO, session_token: () => Promise.reject("credential store locked") }));
    await expect(syncHostSession(host)).rejects.toBe("credential store locked");
    expect(clientHeader()).toBe("companion/0.1.0");
  });
});

describe("platform and release links", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) Macintosh", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["Mozilla/5.0 (Linux; Android 14)", "windows"],
    ["Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
  ])("platformOf(%s) is %s", (ua, platform) => expect(platformOf(ua)).toBe(platform));

  it("names the file and the system of each platform", () => {
    expect(["windows", "macos", "linux"].map((p) => companionFile(p as never))).toEqual([
      "companion.msi", "companion.dmg", "companion.AppImage",
    ]);
    expect(platformName("macos")).toBe("macOS");
  });

  it.each([
    ["", "plugin.zip", "latest", "/releases/latest/plugin.zip"],
    ["https://platform.example/", "companion.deb", "beta", "https://platform.example/releases/beta/companion.deb"],
    ["https://platform.example//", "latest.json", "stable", "https://platform.example/releases/stable/latest.json"],
  ] as const)("releaseLink(%s, %s, %s) is %s", (base, file, channel, link) =>
    expect(releaseLink(base, file, channel)).toBe(link),
  );
});
