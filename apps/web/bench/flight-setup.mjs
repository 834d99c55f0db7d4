// What the flight benches share: the seed, the page of the longest track, and the watch for the
// first frame painted with the altitude line.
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
