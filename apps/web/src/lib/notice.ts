// The notice to the pilots' status channel: its kinds, its moment, its lines and its body, drawn the
// way the platform posts it so that the preview is what is posted.
export type NoticeKind = "planned" | "incident" | "back" | "info";

export interface NoticeKindInfo {
  kind: NoticeKind;
  label: string;
  hint: string;
  colour: string;
  mark: string;
}

export const NOTICE_KINDS: readonly NoticeKindInfo[] = [
  { kind: "planned", label: "Planned", hint: "A reset, a maintenance window. Say when, what goes, what stays, and what to do before.", colour: "#f2a93d", mark: "\u{1F7E0}" },
  { kind: "incident", label: "Incident", hint: "Something is wrong now. Say what the pilots see and whether a flight under way is affected.", colour: "#e05252", mark: "\u{1F534}" },
  { kind: "back", label: "Back", hint: "The incident is over. Say how long it lasted.", colour: "#2fb673", mark: "\u{1F7E2}" },
  { kind: "info", label: "A word", hint: "Anything else the pilots should hear from the platform.", colour: "#2fb673", mark: "\u{1F7E2}" },
];

export const TITLE_MAX = 120;
export const TEXT_MAX = 1500;

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const two = (n: number) => String(n).padStart(2, "0");

/** The moment of a local date-and-time field's value on the reader's clock; planned notices only. */
export function noticeMoment(kind: NoticeKind, local: string): Date | null {
  if (kind !== "planned" || local.trim() === "") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(local.trim());
  if (!m) return null;
  const d = new Date(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, m[6] ? +m[6] : 0);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function whenLine(at: Date): string {
  return `When: ${WEEKDAYS[at.getUTCDay()]} ${at.getUTCDate()} ${MONTHS[at.getUTCMonth()]}, ${two(at.getUTCHours())}:${two(at.getUTCMinutes())} UTC.`;
}

export function noticeLines(text: string, at: Date | null): string[] {
  const body = text.trim();
  const lines = body === "" ? [] : body.split("\n").map((l) => l.replace(/\r$/, ""));
  return at ? [whenLine(at), ...lines] : lines;
}

export function noticeReady(title: string, text: string): boolean {
  return title.trim() !== "" && text.trim() !== "";
}

export function noticeBody(kind: NoticeKind, title: string, text: string, at: Date | null): { kind: NoticeKind; title: string; text: string; at?: string } {
  return { kind, title: title.trim(), text: text.trim(), ...(at ? { at: at.toISOString() } : {}) };
}
