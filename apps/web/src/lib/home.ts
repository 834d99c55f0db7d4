// The fleet desk's rules: the sets and sums it draws from the hangar list, its lines and the order
// of its tables.
export interface DeskAirframe {
  id: string;
  reg: string;
  your_role?: string | null;
  unlisted_at?: string | null;
  last_landing?: { utc?: string | null } | null;
  cycles?: number | null;
  total_hours?: number | null;
  lease?: { holder?: { id?: string | null; name?: string | null } | null; flying?: boolean | null; position?: { on_ground?: boolean } | null } | null;
}

export type HangarSort = "flown" | "reg" | "hours";
export type HangarFilter = "all" | "shared" | "to_share" | "flown" | "unlisted";

const landingTime = (a: DeskAirframe): number => {
  const t = a.last_landing?.utc ? Date.parse(a.last_landing.utc) : NaN;
  return Number.isFinite(t) ? t : 0;
};
const byReg = (a: DeskAirframe, b: DeskAirframe) => a.reg.localeCompare(b.reg);

/** A new array in the chosen order; the argument is never reordered. */
export function sortAirframes<T extends DeskAirframe>(rows: readonly T[], sort: HangarSort): T[] {
  const out = [...rows];
  if (sort === "reg") return out.sort(byReg);
  if (sort === "hours") return out.sort((a, b) => (b.total_hours ?? 0) - (a.total_hours ?? 0) || byReg(a, b));
  return out.sort((a, b) => landingTime(b) - landingTime(a) || byReg(a, b));
}

export interface DeskSets<T extends DeskAirframe> {
  items: T[];
  owned: T[];
  unlisted: T[];
  others: T[];
  total: number;
  partial: boolean;
  booked: T[];
  flights: number;
  hours: number;
  mine: T[];
  ownedAll: number;
}

export function deskSets<T extends DeskAirframe>(list: { items: T[]; total?: number | null } | undefined, userId: string): DeskSets<T> {
  const items = list?.items ?? [];
  const own = items.filter((a) => a.your_role === "owner");
  const total = typeof list?.total === "number" ? list.total : items.length;
  const booked = items.filter((a) => a.lease);
  return {
    items,
    owned: own.filter((a) => !a.unlisted_at),
    unlisted: own.filter((a) => a.unlisted_at),
    others: items.filter((a) => a.your_role !== "owner"),
    total,
    partial: total > items.length,
    booked,
    flights: items.reduce((s, a) => s + (a.cycles ?? 0), 0),
    hours: items.reduce((s, a) => s + (a.total_hours ?? 0), 0),
    mine: booked.filter((a) => a.lease?.holder?.id === userId),
    ownedAll: own.length,
  };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function deskSubLine(s: Pick<DeskSets<DeskAirframe>, "total" | "owned" | "booked" | "partial" | "items">): string {
  if (s.total === 0) return "No airframe to fly yet.";
  const among = s.partial ? ` among the first ${s.items.length}` : "";
  return `${s.total} airframe${s.total === 1 ? "" : "s"} you fly, ${s.owned.length} of them yours, ${s.booked.length} booked now${among}.`;
}

export interface DeskTile {
  label: string;
  value: number | string;
  note: string;
  tone?: "warn";
}

export function deskTiles(s: DeskSets<DeskAirframe>, hoursText: string): DeskTile[] {
  const first = s.items.length;
  const mine = s.mine.map((a) => a.reg).join(", ");
  return [
    { label: "Airframes you fly", value: s.total, note: `${s.ownedAll} owned by you${s.partial ? ` among the first ${first}` : ""}` },
    { label: "Booked now", value: s.booked.length, note: mine ? `${mine} by you` : "none by you", ...(s.booked.length > 0 ? { tone: "warn" as const } : {}) },
    { label: "Flights", value: s.flights, note: s.partial ? `across the first ${first}` : "across the hangar" },
    { label: "Hours", value: hoursText, note: s.partial ? `logged by the first ${first}` : "enroute time logged" },
  ];
}

/** The hangar tab's rows for a filter, before ordering. */
export function hangarRows<T extends DeskAirframe>(s: DeskSets<T>, filter: HangarFilter): T[] {
  switch (filter) {
    case "to_share": return [];
    case "flown": return s.owned.filter((a) => a.last_landing);
    case "unlisted": return s.unlisted;
    default: return s.owned;
  }
}

export const HANGAR_SORTS: readonly { value: HangarSort; label: string }[] = [
  { value: "flown", label: "Latest flown first" },
  { value: "reg", label: "Registration" },
  { value: "hours", label: "Most hours first" },
];

export function hangarFilters(underHost: boolean, unlisted: number): { value: HangarFilter; label: string }[] {
  return [
    { value: "all", label: "All of yours" },
    ...(underHost ? [{ value: "shared" as const, label: "On Corvane" }, { value: "to_share" as const, label: "Only on this PC" }] : []),
    { value: "flown", label: "Flown at least once" },
    ...(unlisted > 0 ? [{ value: "unlisted" as const, label: `Unlisted (${unlisted})` }] : []),
  ];
}

export function plainCount(n: number, word: string): string {
  return plural(n, word);
}
