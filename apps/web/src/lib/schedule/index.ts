// The schedule's arithmetic: half-hour slots on a quarter-hour grid, at least an hour ahead and at
// most two weeks ahead, every time in UTC. Pure functions of their arguments.

import { clockOf } from "../format";

export const SLOT_MIN = 30;
export const NOTICE_MIN = 60;
export const HORIZON_DAYS = 14;

const QUARTER_MS = 15 * 60_000;
const DAY_MS = 24 * 3_600_000;

export interface Span {
  start: Date;
  end: Date;
}

export function addMinutes(d: Date, minutes: number): Date {
  return new Date(d.getTime() + minutes * 60_000);
}

export function dayStartUtc(d: Date): Date {
  return new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()));
}

export function snapDownToQuarter(d: Date): Date {
  return new Date(Math.floor(d.getTime() / QUARTER_MS) * QUARTER_MS);
}

export function snapUpToQuarter(d: Date): Date {
  return new Date(Math.ceil(d.getTime() / QUARTER_MS) * QUARTER_MS);
}

export function firstBookable(now: Date): Date {
  return snapUpToQuarter(addMinutes(now, NOTICE_MIN));
}

export function lastBookable(now: Date): Date {
  return snapDownToQuarter(new Date(now.getTime() + HORIZON_DAYS * DAY_MS));
}

const two = (n: number) => String(n).padStart(2, "0");

export function utcClock(d: Date): string {
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

export function localClockOf(d: Date): string {
  return clockOf(d);
}

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function utcDayLabel(d: Date): string {
  return `${WEEKDAYS[d.getUTCDay()]} ${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]}`;
}

/** The reader's own day of an instant, in the same words: the day beside a time on the reader's clock. */
export function localDayLabel(d: Date): string {
  return `${WEEKDAYS[d.getDay()]} ${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

/** The day as YYYY-MM-DD in UTC. */
export function utcDayText(d: Date): string {
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

/** The UTC day a `day` search value names, or null when it is not such a date. */
export function parseUtcDay(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return utcDayText(d) === text ? d : null;
}

export function pct(d: Date, dayStart: Date): number {
  const p = ((d.getTime() - dayStart.getTime()) / DAY_MS) * 100;
  return Math.min(100, Math.max(0, p));
}

export function freeStretches(busy: readonly Span[], from: Date, to: Date, earliest: Date): Span[] {
  const spans = busy.filter((s) => s.end > from && s.start < to).sort((a, b) => a.start.getTime() - b.start.getTime());
  const free: Span[] = [];
  const early = snapUpToQuarter(earliest);
  let cursor = early > from ? early : from;
  for (const span of spans) {
    if (span.start > cursor) free.push({ start: cursor, end: span.start });
    if (span.end > cursor) cursor = snapUpToQuarter(span.end);
  }
  if (to > cursor) free.push({ start: cursor, end: to });
  return free.filter((s) => s.end.getTime() - s.start.getTime() >= SLOT_MIN * 60_000);
}

export function slotAtClick(stretch: Span, fraction: number): Date {
  const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  const length = stretch.end.getTime() - stretch.start.getTime();
  const at = snapDownToQuarter(new Date(stretch.start.getTime() + f * length));
  const latest = snapDownToQuarter(addMinutes(stretch.end, -SLOT_MIN));
  if (at < stretch.start) return stretch.start;
  if (at > latest) return latest;
  return at;
}

export function countdown(end: Date, now: Date): string {
  const s = Math.max(0, Math.floor((end.getTime() - now.getTime()) / 1000));
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

export function inWords(moment: Date, now: Date): string {
  const n = Math.max(0, Math.round((moment.getTime() - now.getTime()) / 60_000));
  if (n < 60) return `${n} min`;
  const h = Math.floor(n / 60);
  if (h < 24) return `${h} h ${two(n % 60)}`;
  return `${Math.floor(h / 24)} d ${h % 24} h`;
}

export const OWN_COLOUR = "#e0732b";
const PALETTE = ["#1d6ff2", "#8e5cf0", "#1aa38a", "#c0392b", "#7a5230", "#2a7f9e"];

export function pilotColour(id: string, readerId: string | null): string {
  if (readerId !== null && id === readerId) return OWN_COLOUR;
  let h = 0;
  for (const ch of id) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return PALETTE[h % PALETTE.length]!;
}

const CALENDAR = new Set(["planned", "open", "flying"]);

export function onTheCalendar(state: string): boolean {
  return CALENDAR.has(state);
}

export function historyWord(slot: { state: string; ended_at?: string | null }): string {
  const at = slot.ended_at ? ` at ${utcClock(new Date(slot.ended_at))} UTC` : "";
  if (slot.state === "cancelled") return `cancelled${at}`;
  if (slot.state === "lapsed") return `lapsed${at}, nobody flew`;
  return `the booking ended${at}`;
}

/** The ISO form the slot requests carry: UTC with milliseconds. */
export function isoUtc(d: Date): string {
  return d.toISOString();
}
