// What the This PC pages say about the program's state: the three facts, the session's lines and
// the lines of a return waiting to be sent.
import { formatBytes, sessionLine, watchLine } from "../host/lines";
import type { AppInfo, OutboxRow, SessionMessage } from "../host/types";

export type FactTone = "ok" | "warn" | "plain";
export interface Fact {
  value: string;
  note: string;
  tone: FactTone;
}

type FolderInfo = Pick<AppInfo, "airframes_dir" | "airframes_dir_error">;
type PluginInfo = Pick<AppInfo, "plugin_installed" | "plugin_current" | "plugin_ready" | "plugin_behind">;
type CompanionInfo = Pick<AppInfo, "version" | "compat">;

export function folderFact(info: FolderInfo, rows: number): Fact {
  if (info.airframes_dir) {
    return {
      value: `${info.airframes_dir} (${rows} airframes)`,
      note: "Read from your X-Plane installations. Accepting an aircraft copies a whole folder in; returning it copies the folder out.",
      tone: "ok",
    };
  }
  return {
    value: "not found",
    note: info.airframes_dir_error ?? "No X-Plane 12 with the aircraft found; Settings takes the folder by hand.",
    tone: "warn",
  };
}

const REINSTALL = "Install it again from Set up, X-Plane closed.";

export function pluginFact(info: PluginInfo): Fact {
  if (info.plugin_installed === null)
    return { value: "unknown yet", note: "Known once the airframes folder is: the plugin lives beside it, in X-Plane.", tone: "plain" };
  if (info.plugin_installed === false)
    return { value: "not found", note: "Set up installs it into every X-Plane 12 on this PC, X-Plane closed.", tone: "warn" };
  if (info.plugin_current === false) {
    const ready = info.plugin_ready ? ` (${info.plugin_ready})` : "";
    return { value: `installed, older than the newest released${ready}`, note: REINSTALL, tone: "warn" };
  }
  if (info.plugin_behind) {
    return {
      value: `installed, ${info.plugin_behind.found} in the cockpit while ${info.plugin_behind.latest} is released`,
      note: REINSTALL,
      tone: "warn",
    };
  }
  return { value: "installed", note: "It shows who has the aircraft in the cockpit, draws the wear, records the flight.", tone: "ok" };
}

export function companionFact(info: CompanionInfo): Fact {
  const c = info.compat;
  if (!c) return { value: `${info.version}, the platform not asked yet`, note: "The platform says which companion and plugin it still works with.", tone: "plain" };
  const minimums = `The platform takes companion ${c.companion_min ?? "any"} and plugin ${c.plugin_min ?? "any"} or newer.`;
  if (!c.companion_ok) return { value: `${info.version}, older than the platform takes`, note: `${minimums} Update from Settings before booking anything.`, tone: "warn" };
  if (c.companion_current === false && c.companion_latest) {
    return {
      value: `${info.version}, ${c.companion_latest} is out`,
      note: `${minimums} Settings, Check for updates, Download, Install; nothing updates by itself.`,
      tone: "plain",
    };
  }
  return { value: `${info.version}, the newest`, note: minimums, tone: "ok" };
}

/** The header's " ({latest} out)" after the version, or nothing. */
export function newerOut(info: CompanionInfo): string | null {
  const c = info.compat;
  return c && c.companion_ok && c.companion_current === false && c.companion_latest ? ` (${c.companion_latest} out)` : null;
}

export function messageLine(message: SessionMessage): string {
  switch (message.kind) {
    case "started":
      return `session started on ${message.reg}`;
    case "event":
      return sessionLine(message.event);
    case "done":
      return message.summary;
    case "failed":
      return `ended: ${message.error}`;
    case "stopped":
      return "stopped by you";
    case "watch_started":
      return `watching the flight of ${message.reg}`;
    case "watch":
      return watchLine(message.event);
  }
}

/**
 * Whether a return's package is in the platform's storage: the program records the upload as
 * {s3_key, at} once it is there and leaves the key out (or null) until then.
 */
export function isUploaded(uploaded: unknown): boolean {
  if (uploaded === true) return true;
  if (uploaded === null || typeof uploaded !== "object") return false;
  const key = (uploaded as { s3_key?: unknown }).s3_key;
  return typeof key === "string" && key !== "";
}

/** "{files} files, {size}, packed {created_at}", uploaded or not, and the attempts. */
export function outboxLine(row: OutboxRow): string {
  const files = typeof row.files === "number" ? row.files : 0;
  const bytes = typeof row.bytes === "number" ? row.bytes : 0;
  let line = `${files} files, ${formatBytes(bytes)}, packed ${row.created_at}`;
  line += isUploaded(row.uploaded) ? ", uploaded" : ", not uploaded";
  if (row.attempts > 0) line += `, ${row.attempts} attempts`;
  return line;
}

// The reason the companion gives a flight it kept after the booking was lost while it was flown.
const BOOKING_LOST = "booking_lost";

// The reason of a flight held because nobody can tell whether the platform holds it already; the
// companion's sentence that says what cannot be told is its last error.
const UNSURE = "unsure";

export function conflictLine(conflict: { reason: string; conflict_id?: string | null }, lastError?: string | null): string {
  if (conflict.reason === UNSURE) {
    const why = lastError || "could not tell whether the platform holds this flight";
    return `${why}: the flight is kept on this PC only, for the owner to accept or drop`;
  }
  if (conflict.reason === BOOKING_LOST && !conflict.conflict_id) {
    return "the booking was lost during this flight: the flight is kept on this PC only and was not returned";
  }
  return `${conflict.reason}${conflict.conflict_id ? `, kept on the platform as ${conflict.conflict_id}` : ", local copy only"}`;
}

/**
 * A file's folder and its own name: the program opens folders only, so "Show file" opens the one
 * that holds the file. The path is split at its last separator; a file at the root keeps the root.
 */
export function fileFolder(path: string): { folder: string; name: string } {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return { folder: path, name: path };
  const name = path.slice(cut + 1);
  let folder = path.slice(0, cut);
  // "/x" is in "/", "C:\x" in "C:\".
  if (folder === "" || /^[A-Za-z]:$/.test(folder)) folder = path.slice(0, cut + 1);
  return { folder, name };
}

/** The line after "Show file" opened the file's folder. */
export function openedFolderLine(path: string): string {
  const { folder, name } = fileFolder(path);
  return `Opened the folder ${folder}, where ${name} is.`;
}
