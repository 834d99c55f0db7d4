// The airframe pages' rules: the header's facts, who may do what, the pre-flight's summary, the
// maintenance page's values, the technical log's words and the settings form's body.
import { ApiError, type AirframeDetail, type MaintenancePage, type TechLogEntry } from "@tdw/api-client";
import { capitalize, formatDate, formatDateTime, maintenanceLabel, type Tone } from "./format";

export type Role = "owner" | "captain" | "pilot" | "guest";

export const managesRole = (role?: string | null) => role === "owner" || role === "captain";
export const booksRole = (role?: string | null) => role === "owner" || role === "captain" || role === "pilot";

/** `admin` of an airframe's address: only true, "true", 1 or "1" turn the administrator's view on. */
export function adminSearch(value: unknown): true | undefined {
  return value === true || value === "true" || value === 1 || value === "1" ? true : undefined;
}

export const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function locationWords(location?: { icao?: string | null; name?: string | null } | null): string | null {
  if (!location) return null;
  const parts = [location.icao, location.name].filter((p): p is string => Boolean(p));
  return parts.length === 0 ? "at a field off the airports" : `at ${parts.join(" ")}`;
}

export function factsLine(af: AirframeDetail, isOwner: boolean): string {
  const id = af.identity;
  const facts = ["Challenger 650", `MSN ${id.msn}`];
  if (id.selcal) facts.push(`SELCAL ${id.selcal}`);
  facts.push(id.livery || "Default livery");
  facts.push(`aircraft ${id.cl650_version}`);
  facts.push(isOwner ? "owned by you" : `owned by ${af.owner.name || af.owner.handle}`);
  const where = locationWords(af.location);
  if (where) facts.push(where);
  if (af.members) facts.push(plural(af.members.length, "member"));
  return facts.join(" · ");
}

// ---- invite links and sharing

export function inviteLink(origin: string, code: string): string {
  return `${origin.replace(/\/+$/, "")}/invites/${code}`;
}

export type JoinChoice = "mine" | "link" | "request" | "open";
export const JOIN_CHOICES: readonly { choice: JoinChoice; label: string; note: string; visibility: "hidden" | "unlisted" | "public"; join_policy: "invite" | "request" | "open" }[] = [
  { choice: "mine", label: "Just me, for now", note: "on Corvane, nobody else sees it; the record of your flying starts", visibility: "hidden", join_policy: "invite" },
  { choice: "link", label: "Friends with the link", note: "the link makes them a pilot; nothing to approve", visibility: "unlisted", join_policy: "invite" },
  { choice: "request", label: "Anyone who asks, you approve", note: "listed in the Marketplace", visibility: "public", join_policy: "request" },
  { choice: "open", label: "Anyone signed in", note: "listed, joins at once", visibility: "public", join_policy: "open" },
];

export function joinChoiceInput(choice: JoinChoice) {
  const c = JOIN_CHOICES.find((j) => j.choice === choice)!;
  return { visibility: c.visibility, join_policy: c.join_policy };
}

// ---- pre-flight

export const LEVEL_WORDS = ["clean", "light", "noticeable", "heavy", "very heavy"];
export const levelWord = (level?: number | null) => {
  const l = level ?? 0;
  return LEVEL_WORDS[l] ?? String(l);
};

export interface Installed {
  seq: number | null;
  latest: number | null;
  onMachine: boolean;
  numbersOnly: boolean;
}

export interface SummaryLine {
  key: string;
  title: string;
  text: string;
  tone: "ok" | "bad" | "plain";
}

const WEEK_MS = 7 * 86_400_000;

export function handoverNotes(entries: readonly TechLogEntry[], now: number): TechLogEntry[] {
  return entries.filter((e) => {
    if (e.kind !== "handover" || !e.at) return false;
    const at = Date.parse(e.at);
    return at <= now && now - at <= WEEK_MS;
  });
}

export function preflightLines(af: AirframeDetail, page: MaintenancePage | null | undefined, log: readonly TechLogEntry[], installed: Installed | null, now: number): SummaryLine[] {
  const lines: SummaryLine[] = [];
  const ledger = af.ledger;
  if (installed) {
    const { seq, latest, onMachine, numbersOnly } = installed;
    const ok = seq !== null && latest !== null && seq >= latest;
    const ownFiles = seq === null && numbersOnly;
    const n = latest ?? 1;
    let text: string;
    if (seq === null && ownFiles && onMachine)
      text = `Entry ${n} carries numbers only, no files: the aircraft flies with the files on this PC, and the first upload from here brings them to the platform.`;
    else if (seq === null && ownFiles)
      text = `Entry ${n} carries numbers only, no files, and the aircraft is not in your X-Plane: the files come with the owner's first upload.`;
    else if (seq === null) text = "No entry of this aircraft is installed here: the booking installs the newest.";
    else if (ok) text = `Entry ${seq}, the newest the platform holds.`;
    else text = `Entry ${seq} here, the platform holds entry ${latest}: book the aircraft again to install it.`;
    lines.push({ key: "entry", title: "The entry installed on this PC", text, tone: ok || (ownFiles && onMachine) ? "ok" : "bad" });
  } else {
    lines.push({
      key: "entry",
      title: "The entry to fly",
      text: `Entry ${ledger.latest_seq ?? "none yet"}, the newest the platform holds; the app installs it when you book.`,
      tone: "plain",
    });
  }
  const v = af.latest_version;
  const by = ledger.last_pilot?.name ? `, by ${ledger.last_pilot.name}` : "";
  lines.push(
    !v
      ? { key: "parked", title: "Left parked and shut down", text: "No return yet: the aircraft as it was shared.", tone: "plain" }
      : v.parked
        ? { key: "parked", title: "Left parked and shut down", text: `Parked and shut down at the last return${by}.`, tone: "ok" }
        : v.on_gnd
          ? { key: "parked", title: "Left parked and shut down", text: "On the ground but not shut down at the last return: expect it as it was left.", tone: "bad" }
          : { key: "parked", title: "Left parked and shut down", text: "In the air at the last return: the aircraft loads where it was.", tone: "bad" },
  );
  if (page?.overview) {
    const o = page.overview;
    const inspections = o.open_inspections ?? 0;
    const warnings = o.open_warnings ?? 0;
    lines.push(
      inspections > 0
        ? { key: "defects", title: "Open defects", text: `${plural(inspections, "inspection")} due: a job closes it before the aircraft flies again.`, tone: "bad" }
        : warnings > 0
          ? { key: "defects", title: "Open defects", text: `${plural(warnings, "warning")} open, none blocking.`, tone: "ok" }
          : { key: "defects", title: "Open defects", text: "No defect open.", tone: "ok" },
    );
    const deferred = o.deferred ?? 0;
    const overdue = o.overdue_deferrals ?? 0;
    lines.push({
      key: "deferred",
      title: "Deferred under the MEL",
      text: deferred === 0 ? "Nothing deferred." : overdue > 0 ? `${overdue} of ${deferred} past the repair interval.` : `${deferred} deferred, within their intervals.`,
      tone: overdue > 0 ? "bad" : "ok",
    });
    const faults = o.open_faults ?? 0;
    lines.push(
      faults === 0
        ? { key: "faults", title: "Failures on the aircraft", text: "None carried, none set at the next load.", tone: "ok" }
        : { key: "faults", title: "Failures on the aircraft", text: `${plural(faults, "failure")} the aircraft carries or gets at the next load: see the maintenance page.`, tone: "bad" },
    );
  }
  const notes = handoverNotes(log, now);
  const last = notes[0]?.pilot?.name ? `, the last by ${notes[0].pilot.name}` : "";
  lines.push(
    notes.length === 0
      ? { key: "handover", title: "The handover", text: "No note from the previous pilot this week.", tone: "plain" }
      : { key: "handover", title: "The handover", text: `${plural(notes.length, "note")} from the previous pilot${last}: read it on the right.`, tone: "ok" },
  );
  const c = ledger.condition;
  if (!c || c.profile === "off") {
    lines.push({ key: "condition", title: "The condition", text: "The condition model is off for this airframe.", tone: "plain" });
  } else {
    const worst = Math.max(c.level_windshield ?? 0, c.level_exterior ?? 0, c.level_cabin ?? 0, c.level_cockpit ?? 0);
    lines.push({
      key: "condition",
      title: "The condition",
      text: `Windshield ${levelWord(c.level_windshield)}, exterior ${levelWord(c.level_exterior)}, cabin ${levelWord(c.level_cabin)}; a job on a parked aircraft cleans it.`,
      tone: worst >= 3 ? "bad" : "ok",
    });
  }
  return lines;
}

// ---- technical log

export function severityLabel(severity?: string | null): string {
  return severity === "inspection" ? "inspection due" : severity === "warning" ? "warning" : "note";
}
export function severityTone(severity?: string | null): Tone | undefined {
  return severity === "inspection" ? "bad" : severity === "warning" ? "warn" : undefined;
}
const KINDS: Record<string, string> = {
  crew_defect: "defect written by the crew", crew_observation: "observation written by the crew", handover: "handover, for the next pilot",
  job: "maintenance job", oil_uplift: "oil uplift", fuel_uplift: "fuel uplift",
};
export function kindLabel(kind?: string | null): string {
  const k = kind ?? "";
  return Object.hasOwn(KINDS, k) ? KINDS[k]! : k.replaceAll("_", " ");
}
export const NOT_DEFECTS = new Set(["job", "oil_uplift", "fuel_uplift"]);

export function entryOutcome(e: TechLogEntry): string {
  const by = e.closed_by ? ` by ${e.closed_by}` : "";
  const at = e.closed_at ? `, ${formatDateTime(e.closed_at)}` : "";
  switch (e.state) {
    case "closed":
      if (e.closed_by_action) return `${capitalize(maintenanceLabel(e.closed_by_action))}${by}${at}`;
      return e.kind === "job" ? "done" : "no action";
    case "acknowledged":
      return `Acknowledged${by}${at}`;
    case "deferred": {
      const mel = e.mel ? ` under MEL ${e.mel.item} (${e.mel.category})` : "";
      const end = formatDate(e.deferred_until);
      return e.overdue ? `Deferral${mel} overdue since ${end}: a job on the component is due` : `Deferred${mel} until ${end}${by}`;
    }
    default:
      return e.severity === "inspection" ? "open: a job closes it" : "open";
  }
}

export function figureLines(figures?: Record<string, unknown> | null): string[] {
  if (!figures) return [];
  const out: string[] = [];
  for (const [key, value] of Object.entries(figures)) {
    if (value === null || value === undefined || typeof value === "object") continue;
    const shown = typeof value === "number" ? String(Math.round(value * 100) / 100) : String(value);
    out.push(`${key.replaceAll("_", " ")}: ${shown}`);
  }
  return out;
}

// ---- maintenance page

export function stateTone(state?: string | null): Tone {
  return state === "in_service" ? "ok" : state === "watch" ? "warn" : "bad";
}
export const stateLabel = (state?: string | null) => (state ?? "").replaceAll("_", " ");

export function counterText(c: { counter?: number; decimals?: number; unit?: string; life?: number | null; confidence?: string }): string {
  const unit = c.unit ?? "";
  const decimals = c.decimals ? c.decimals : unit.startsWith("hours") ? 1 : 0;
  let text = `${(c.counter ?? 0).toFixed(decimals)} ${unit}`.trimEnd();
  if (c.life !== undefined && c.life !== null) text += ` of ${c.life.toFixed(0)}`;
  if (c.confidence && c.confidence !== "none") text += ` confidence ${c.confidence}`;
  return text;
}

type NextDue = NonNullable<NonNullable<MaintenancePage["overview"]>["next_due"]>;
export function nextDueText(d: NextDue): string {
  const whole = (n: number) => Math.max(0, n).toFixed(0);
  if (d.unit && d.remaining !== undefined && d.remaining !== null) return `${d.name}: ${whole(d.remaining)} ${d.unit}`;
  const parts: string[] = [];
  if (d.remaining_hours !== undefined && d.remaining_hours !== null) parts.push(`${whole(d.remaining_hours)} h`);
  if (d.remaining_days !== undefined && d.remaining_days !== null) parts.push(`${whole(d.remaining_days)} days`);
  return `${d.name}: ${parts.join(" or ")}`;
}

export function openText(inspections: number, warnings: number): { text: string; tone: Tone } {
  return {
    text: `${plural(inspections, "inspection")} due, ${plural(warnings, "warning")}`,
    tone: inspections > 0 ? "bad" : warnings > 0 ? "warn" : "ok",
  };
}

// ---- settings

export interface SettingsForm {
  name: string;
  description: string;
  photoUrl: string;
  visibility: "public" | "unlisted" | "hidden";
  joinPolicy: "open" | "request" | "invite";
  maxLeaseHours: string;
  requireParked: boolean;
  allowVersionChange: boolean;
  showMembers: boolean;
  conditionProfile: string;
  webhook: string;
}

const orNull = (text: string) => {
  const t = text.trim();
  return t === "" ? null : t;
};

/** The save's body. The hours field is required by the form, so it always holds a number here. */
export function settingsBody(f: SettingsForm) {
  const body: {
    name: string | null; description: string | null; photo_url: string | null;
    visibility: SettingsForm["visibility"]; join_policy: SettingsForm["joinPolicy"];
    policy: { max_lease_hours: number; require_parked: boolean; allow_version_change: boolean; show_members: boolean; condition_profile: string };
    discord_webhook_url?: string;
  } = {
    name: orNull(f.name),
    description: orNull(f.description),
    photo_url: orNull(f.photoUrl),
    visibility: f.visibility,
    join_policy: f.joinPolicy,
    policy: {
      max_lease_hours: Number(f.maxLeaseHours),
      require_parked: f.requireParked,
      allow_version_change: f.allowVersionChange,
      show_members: f.showMembers,
      condition_profile: f.conditionProfile,
    },
  };
  const hook = f.webhook.trim();
  if (hook !== "") body.discord_webhook_url = hook;
  return body;
}

/** The failure with every copy of `secret` in its message and details replaced. */
export function withoutSecret(error: unknown, secret: string): unknown {
  if (secret === "") return error;
  const clean = (text: string) => text.split(secret).join("[the webhook address]");
  if (error instanceof ApiError) {
    const detail: Record<string, unknown> = { code: error.code, message: clean(error.message) };
    if (error.details !== undefined) detail.details = JSON.parse(clean(JSON.stringify(error.details)));
    return new ApiError(error.status, { error: detail });
  }
  if (error instanceof Error) return new Error(clean(error.message));
  return typeof error === "string" ? clean(error) : error;
}
