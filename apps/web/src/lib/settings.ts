// What the settings form sends: only the values that differ from what the program reported.
import type { Channel, Settings, SettingsPatch } from "../host/types";

export interface PcForm {
  folder: string;
  installLiveries: boolean;
  channel: Channel;
}

export function formFrom(settings: Settings): PcForm {
  return { folder: settings.airframes_dir ?? "", installLiveries: !settings.skip_liveries, channel: settings.channel ?? "stable" };
}

export function settingsPatch(settings: Settings, form: PcForm): SettingsPatch {
  const patch: SettingsPatch = {};
  if (form.installLiveries !== !settings.skip_liveries) patch.skip_liveries = !form.installLiveries;
  // An emptied field is sent as the empty text: the program then finds the folder again by itself.
  if (form.folder !== (settings.airframes_dir ?? "")) patch.airframes_dir = form.folder;
  if (form.channel !== (settings.channel ?? "stable")) patch.channel = form.channel;
  return patch;
}

/** The lines of a release's notes, trimmed, without the empty ones. */
export function changelog(notes: string | null | undefined): string[] {
  return (notes ?? "").split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");
}

export function foundNote(version: string, lines: readonly string[]): string {
  if (lines.length > 1) return `${version} is out; what is new is below`;
  return lines.length === 1 ? `${version} is out (${lines[0]})` : `${version} is out`;
}
