// The rules of the logbook: its address, its pages and pager, and the export of a page as CSV.
import type { LogbookFlight } from "@tdw/api-client";

export const PAGE = 50;

export interface LogbookSearch {
  scope: "mine" | "fleet";
  airframe: string;
  pilot: string;
  q: string;
  page: number;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readLogbookSearch(search: Record<string, unknown>): LogbookSearch {
  const page = typeof search.page === "number" && Number.isFinite(search.page) && search.page >= 1 ? Math.floor(search.page) : 1;
  return { scope: search.scope === "fleet" ? "fleet" : "mine", airframe: text(search.airframe), pilot: text(search.pilot), q: text(search.q), page };
}

/** The keys an address keeps: those that differ from their default. */
export function logbookAddress(search: LogbookSearch): Partial<LogbookSearch> {
  const out: Partial<LogbookSearch> = {};
  if (search.scope !== "mine") out.scope = search.scope;
  if (search.airframe) out.airframe = search.airframe;
  if (search.pilot) out.pilot = search.pilot;
  if (search.q) out.q = search.q;
  if (search.page !== 1) out.page = search.page;
  return out;
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE));
}

/** The page numbers shown: the first, the last and those within one of the current, with gaps. */
export function pageNumbers(page: number, pages: number): (number | "…")[] {
  const shown = new Set<number>([1, pages]);
  for (let p = page - 1; p <= page + 1; p++) if (p >= 1 && p <= pages) shown.add(p);
  const sorted = [...shown].sort((a, b) => a - b);
  const out: (number | "…")[] = [];
  sorted.forEach((p, i) => {
    if (i > 0 && p !== sorted[i - 1]! + 1) out.push("…");
    out.push(p);
  });
  return out;
}

export function pagerLine(page: number, total: number): string {
  const first = total === 0 ? 0 : (page - 1) * PAGE + 1;
  const last = Math.min(total, page * PAGE);
  return `${first}–${last} of ${total} flight${total === 1 ? "" : "s"}`;
}

const CSV_HEADER = "takeoff_utc,landing_utc,from,to,airframe,pilot,enroute_min,air_distance_nm,fuel_used_lb,landing,exceedances";

/**
 * One cell: the value as text, empty for none. A text a spreadsheet would run as a formula (a
 * leading "=", "+", "-", "@", tab or carriage return; spreadsheets drop the last two and read on)
 * gets a leading apostrophe; a cell with a quote, a comma, a line feed or a carriage return is
 * quoted with its quotes doubled, so that a lone carriage return never ends a line.
 */
export function csvCell(value: unknown): string {
  let cell = value === null || value === undefined ? "" : String(value);
  if (typeof value === "string" && /^[=+\-@\t\r]/.test(cell)) cell = `'${cell}`;
  return /[",\n\r]/.test(cell) ? `"${cell.replaceAll('"', '""')}"` : cell;
}

type CsvRow = Pick<
  LogbookFlight,
  "takeoff_utc" | "landing_utc" | "takeoff_icao" | "landing_icao" | "reg" | "pilot" | "enroute_min" | "air_distance_nm" | "fuel_used_lb" | "landing_severity" | "exceedances"
>;

export function logbookCsv(rows: readonly CsvRow[]): string {
  const lines = [CSV_HEADER];
  for (const r of rows) {
    lines.push(
      [r.takeoff_utc, r.landing_utc, r.takeoff_icao, r.landing_icao, r.reg, r.pilot, r.enroute_min, r.air_distance_nm, r.fuel_used_lb, r.landing_severity, r.exceedances]
        .map(csvCell)
        .join(","),
    );
  }
  return `${lines.join("\n")}\n`;
}
