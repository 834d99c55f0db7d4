// What the flight benches share: the seed, the page of the longest track, the watch for the
// first frame painted with the altitude line, and a stand-in for the program's window.
export const TOKEN = "bench-token";
export const FLIGHT_PATH = "/airframes/af-kilo/flights/fl-600";

export const FLIGHT_SEED = {
  members: [{ id: "m-pilot", handle: "kestrel", name: "Kim Estrel", token: TOKEN, profile: { welcomed_at: "2026-11-02T19:04:00Z" } }],
  airframes: [{ id: "af-kilo", identity: { hs_uuid: "0123456789abcdef01234567", reg: "N650KE", msn: 6123 }, name: "Kilo Echo", owner: "m-pilot" }],
};

// In the page before any script: the time the flight's answer was parsed (the browser's own share:
// the body handed to the page, decoded and parsed, or the parsed record handed over by a worker)
// and of the first frame painted with the altitude line.
export function watchFirstDraw() {
  if (typeof Worker !== "undefined") {
    const Base = Worker;
    window.Worker = class extends Base {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", () => (window.__parsedAt ??= performance.now()));
      }
    };
  }
  const json = Response.prototype.json;
  Response.prototype.json = async function () {
    const value = await json.call(this);
    if (this.url.includes("/flights/fl-600")) window.__parsedAt ??= performance.now();
    return value;
  };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const value = parse.call(this, text, reviver);
    if (typeof text === "string" && text.length > 1_000_000) window.__parsedAt ??= performance.now();
    return value;
  };
  const seen = () => {
    const path = document.querySelector('[data-testid="chart-alt_ft"] path:nth-of-type(2)');
    return path && (path.getAttribute("d") ?? "").length > 0;
  };
  const observer = new MutationObserver(() => {
    if (!seen()) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__drawnAt = performance.now()), 0));
  });
  document.addEventListener("DOMContentLoaded", () => observer.observe(document.body, { subtree: true, childList: true, attributes: true }));
}

// The program's window as the pages see it before any script runs: its bridge, answering the
// commands the pages ask for at start with a signed-in program on the stand-in platform. Under it
// the pages call the platform themselves, with the program's token, and read the flight on their
// own thread (no worker), as they do in the window.
export function installWindow({ apiUrl, token }) {
  const info = {
    version: "0.4.2", client: "companion/0.4.2", home: "/home/pilot/.local/share/Tandemwing", api_url: apiUrl,
    airframes_dir: "/home/pilot/X-Plane 12/Aircraft/X-Aviation/CL650/airframes", airframes_dir_error: null,
    log_path: "/home/pilot/.local/share/Tandemwing/logs/companion.log", read_only: false, tray_status: "idle",
    session: null, token_store: "desktop's credential store", plugin_installed: true, plugin_current: true,
    plugin_ready: "1.4.0", aircraft_dir: "/home/pilot/X-Plane 12/Aircraft/X-Aviation/CL650", compat: null,
    plugin_behind: null, update_ready: null, unleased_run: null, xplane_open: false,
    settings: { read_only: false, channel: "stable", setup_hidden: false, skip_liveries: false },
  };
  const answers = { app_info: info, session_token: token, status: [], outbox: { pending: [], conflicts: [] }, logs_tail: [] };
  Object.defineProperty(window, "__corvane__", {
    value: Object.freeze({
      invoke: async (command) => (answers[command] === undefined ? null : structuredClone(answers[command])),
      listen: async () => () => {},
      autostartEnabled: async () => false,
      setAutostart: async () => {},
      contextMenu: async () => {},
      setWindowTheme: async () => {},
    }),
  });
}
