// The program's records as the commands answer them and the events carry them (snake_case keys).
import type { AirframeSummary, ConditionSummary, LeaseSummary, LiverySummary, UserRef, VersionSummary } from "@tdw/api-client";

export type { AirframeSummary, ConditionSummary, LeaseSummary, LiverySummary, UserRef, VersionSummary };

export type Channel = "stable" | "beta";
export type TrayStatus = "signed_out" | "idle" | "flying" | "attention";

export interface Settings {
  api_url?: string;
  airframes_dir?: string;
  read_only: boolean;
  announced_latest?: string;
  channel: Channel;
  setup_hidden: boolean;
  skip_liveries: boolean;
}

export interface SettingsPatch {
  api_url?: string | null;
  airframes_dir?: string | null;
  channel?: Channel | null;
  setup_hidden?: boolean | null;
  skip_liveries?: boolean | null;
}

export interface SessionView { hs_uuid: string; reg: string; watch: boolean }

export interface Compat {
  platform: string;
  companion_min: string | null;
  plugin_min: string | null;
  companion_ok: boolean;
  companion_latest: string | null;
  plugin_latest: string | null;
  companion_current: boolean;
  checked_at: number;
}

export interface PluginBehind { found: string; latest: string }

export interface UnleasedRun { hs_uuid: string; reg: string; platform_id: string; installed_seq: number | null }

export interface AppInfo {
  version: string;
  client: string;
  home: string;
  api_url: string;
  airframes_dir: string | null;
  airframes_dir_error: string | null;
  log_path: string;
  read_only: boolean;
  tray_status: TrayStatus;
  session: SessionView | null;
  token_store: string;
  plugin_installed: boolean | null;
  plugin_current: boolean | null;
  plugin_ready: string | null;
  aircraft_dir: string | null;
  compat: Compat | null;
  plugin_behind: PluginBehind | null;
  update_ready: string | null;
  unleased_run: UnleasedRun | null;
  xplane_open: boolean | null;
  settings: Settings;
}

export interface LeaseState {
  id: string;
  token: number;
  acquired_at: string;
  expires_at: string;
  max_until: string;
  base_version_id: string | null;
}

export interface InstalledState {
  version_id: string;
  seq: number;
  sha256: string;
  bytes: number;
  installed_at: string;
  hashes?: Record<string, string>;
}

export interface AirframeState {
  platform_id: string | null;
  reg: string;
  platform_name: string | null;
  flown_seq: number | null;
  lease: LeaseState | null;
  last_checkin_seq: number | null;
  installed: InstalledState | null;
  condition: ConditionSummary | null;
}

export type Classification = "personal" | "shared_by_me" | "shared_with_me" | "unknown" | "offline";

export interface StatusRow {
  uuid: string;
  reg: string;
  msn: number;
  livery: string;
  index: number;
  classification: Classification;
  is_parked: boolean;
  cl650_version: string | null;
  flights: number;
  platform: AirframeSummary | null;
  local: AirframeState | null;
  error: string | null;
  on_machine: boolean;
  changed_since_install: boolean;
  pending_outbox: number;
  local_conflicts: number;
}

export interface OutboxRow {
  path: string;
  id: string;
  hs_uuid: string;
  reg: string;
  platform_id: string;
  created_at: string;
  attempts: number;
  last_error: string | null;
  /** Set once the package is in the platform's storage: its key there and when it got there. */
  uploaded?: { s3_key: string; at: string } | null;
  [key: string]: unknown;
}

export interface OutboxView { pending: OutboxRow[]; conflicts: OutboxRow[] }

export interface UpdateInfo { version: string; notes: string | null }
export interface UpdateCheck { channel: Channel; current_version: string; found: UpdateInfo | null }
export interface PluginCheck { ready: string | null; current: boolean | null; fetched: string | null; error: string | null }
export interface InstallPluginOutcome { installed: string[]; files: number }

export interface PublishInput {
  name?: string | null;
  description?: string | null;
  visibility?: string | null;
  join_policy?: string | null;
}

export interface PublishOutcome {
  id: string;
  reg: string;
  name: string;
  visibility: string;
  join_policy: string;
  files: { entry: number; files: number; bytes: number } | null;
  files_not_up: string | null;
}

export interface MaintainOutcome { queued: boolean; condition: ConditionSummary | null }

export interface UploadRecord { [key: string]: unknown }

export interface InstallOutcome {
  action: "lease_only" | "metadata_only" | "already_installed" | "installed";
  version?: { seq: number; bytes: number } | null;
  files?: number;
  last_used?: boolean;
}

export interface LiveryOutcome {
  action: "none" | "present" | "left_out" | "blocked" | "failed" | "installed";
  name?: string | null;
  files?: number;
  bytes?: number;
  error?: string | null;
}

export interface CheckoutOutcome {
  lease: { expires_at: string } & Partial<LeaseSummary>;
  install: InstallOutcome;
  livery?: LiveryOutcome | null;
}

export interface ReturnOutcome {
  entry: number;
  flights_added: number;
  flights_attributed: number;
  recordings_read: number;
  files: number;
  still_yours: boolean;
}

/** A tagged event of the flows: a snake_case `type` and its `data`. */
export interface FlowEvent {
  type: string;
  data?: unknown;
}

export type SessionMessage =
  | { kind: "started"; hs_uuid: string; reg: string }
  | { kind: "event"; hs_uuid: string; event: FlowEvent }
  | { kind: "done"; hs_uuid: string; summary: string; outcome?: ReturnOutcome }
  | { kind: "failed"; hs_uuid: string; error: string; held: boolean }
  | { kind: "stopped"; hs_uuid: string }
  | { kind: "watch_started"; hs_uuid: string; reg: string }
  | { kind: "watch"; hs_uuid: string; event: FlowEvent };

export interface TransferMessage {
  hs_uuid: string;
  what: "package" | "livery" | "update";
  direction: "download" | "upload";
  done: number;
  total: number;
}
