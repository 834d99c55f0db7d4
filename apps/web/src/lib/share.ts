// Sharing an airframe of this PC: what the dialog sends, what its done step says, and which rows
// of this PC can still be shared.
import { formatBytes } from "../host/lines";
import type { PublishInput, PublishOutcome, StatusRow } from "../host/types";
import { joinChoiceInput, type JoinChoice } from "./airframe";

export const SHARE_NAME_MAX = 80;

/** The program's `publish` input for the name typed (blank is none) and the choice made. */
export function shareInput(name: string, choice: JoinChoice): PublishInput {
  const trimmed = name.trim();
  return { name: trimmed === "" ? null : trimmed, description: null, ...joinChoiceInput(choice) };
}

/** Whether the choice ends with a link for friends. */
export const mintsLink = (choice: JoinChoice) => choice !== "mine";

/** The done step's line on the files, and whether it is good news. */
export function filesLine(outcome: Pick<PublishOutcome, "files" | "files_not_up">): { ok: boolean; text: string } {
  if (outcome.files) {
    const f = outcome.files;
    return { ok: true, text: `Its files are up: entry ${f.entry}, ${f.files} files, ${formatBytes(f.bytes)}. A member can book it and fly.` };
  }
  return { ok: false, text: `Its files are not up yet: ${outcome.files_not_up || "nothing was uploaded"}` };
}

/** The airframes of this PC that are not on the platform yet. */
export function shareCandidates(rows: readonly StatusRow[] | null | undefined): StatusRow[] {
  return (rows ?? []).filter((r) => r.classification === "personal" && r.platform === null);
}

export function candidateLabel(row: Pick<StatusRow, "reg" | "msn" | "livery" | "flights">): string {
  return `${row.reg} · MSN ${row.msn} · ${row.livery || "Default livery"} · ${row.flights} flights`;
}
