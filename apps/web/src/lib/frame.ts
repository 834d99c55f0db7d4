// The frame's rules from the path and the records: the crumbs, the live pill, the gate.
export interface Crumb {
  label: string;
  to?: string;
}

export interface CrumbRecords {
  /** The airframe's registration once its record has answered. */
  reg?: string | null;
  /** The flight's airports once its record has answered. */
  flight?: { takeoff_icao?: string | null; landing_icao?: string | null } | null;
}

const SIMPLE: [string, string][] = [
  ["/logbook", "Logbook"],
  ["/transfers", "Transfers"],
  ["/settings", "Settings"],
  ["/account", "Account"],
  ["/admin", "Administration"],
  ["/guide", "Getting started"],
  ["/invites", "Invitation"],
];

/** The airframe id and flight id the path names, for the records the crumbs ask. */
export function crumbIds(path: string): { id: string | null; fid: string | null } {
  const m = /^\/airframes\/([^/]+)(?:\/flights\/([^/]+))?/.exec(path);
  return { id: m ? decodeURIComponent(m[1]!) : null, fid: m?.[2] ? decodeURIComponent(m[2]) : null };
}

export function crumbs(path: string, records: CrumbRecords = {}): Crumb[] {
  const airframe = /^\/airframes\/([^/]+)(\/.*)?$/.exec(path);
  if (airframe) {
    const base = `/airframes/${airframe[1]}`;
    const rest = airframe[2] ?? "";
    const out: Crumb[] = [{ label: "Fleet", to: "/" }, { label: records.reg || "Airframe", to: base }];
    if (rest === "/ledger") out.push({ label: "Logbook" });
    else if (rest.startsWith("/flights/")) {
      const f = records.flight;
      out.push({ label: "Logbook", to: `${base}/ledger` });
      out.push({ label: f ? `${f.takeoff_icao || "----"} to ${f.landing_icao || "----"}` : "Flight" });
    } else if (rest === "/maintenance") out.push({ label: "Maintenance" });
    else if (rest === "/members") out.push({ label: "Members" });
    else if (rest === "/history") out.push({ label: "History" });
    else if (rest === "/settings") out.push({ label: "Settings" });
    return out;
  }
  if (path === "/") return [{ label: "Fleet" }];
  if (path.startsWith("/airframes")) return [{ label: "Marketplace" }];
  for (const [prefix, label] of SIMPLE) if (path.startsWith(prefix)) return [{ label }];
  if (path.startsWith("/setup")) return [{ label: "This PC", to: "/pc" }, { label: "Set up" }];
  if (path.startsWith("/pc")) {
    const out: Crumb[] = [{ label: "This PC", to: "/pc" }];
    if (path === "/pc/returns") out.push({ label: "Returns" });
    else if (path === "/pc/log") out.push({ label: "Log" });
    else if (path === "/pc/settings") out.push({ label: "Settings" });
    return out;
  }
  return [];
}

/** The rail's links, each active on its own pages. */
export type RailLink = "fleet" | "logbook" | "schedule" | "marketplace" | "transfers" | "setup" | "pc" | "admin" | "settings";

const under = (path: string, prefix: string) => path === prefix || path.startsWith(`${prefix}/`);

/**
 * Whether a rail link is the place of this path, as the crumbs name it: an airframe's pages are the
 * Fleet's ("Fleet / N650DM"), the Marketplace is the list of airframes alone.
 */
export function railActive(link: RailLink, path: string): boolean {
  switch (link) {
    case "fleet":
      return path === "/" || /^\/airframes\/[^/]+/.test(path);
    case "marketplace":
      return path === "/airframes" || path === "/airframes/";
    case "pc":
      return under(path, "/pc");
    default:
      return under(path, `/${link}`);
  }
}

export interface FlyingAirframe {
  reg: string;
  lease?: { flying?: boolean; holder?: { name?: string; handle?: string }; position?: { on_ground?: boolean } | null } | null;
}

/** The live pill's text and title, or null when nobody flies. */
export function livePill(items: readonly FlyingAirframe[]): { text: string; title: string } | null {
  const flying = items.filter((a) => a.lease?.flying === true);
  if (flying.length === 0) return null;
  const title = flying.map((a) => `${a.reg}, ${a.lease?.holder?.name ?? a.lease?.holder?.handle ?? ""}`).join("; ");
  if (flying.length > 1) return { text: `${flying.length} being flown`, title };
  const one = flying[0]!;
  const airborne = one.lease?.position && one.lease.position.on_ground === false;
  return { text: `${one.reg} ${airborne ? "in the air" : "being flown"}`, title };
}

const FREE_PATHS = ["/welcome", "/privacy", "/guide"];

/** Whether the welcome gate sends this reader to /welcome from this path. */
export function welcomeGateSends(signedIn: boolean, welcomedAt: string | null | undefined, path: string): boolean {
  return signedIn && !welcomedAt && !FREE_PATHS.some((p) => path.startsWith(p));
}
