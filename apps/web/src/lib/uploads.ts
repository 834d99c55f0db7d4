// The lines of what this PC returned of an airframe, from the program's upload records.
import { formatBytes } from "../host/lines";

export interface UploadFile {
  path: string;
  bytes: number;
  sha256: string;
}
export interface Upload {
  version: { seq: number };
  flights_added: number;
  files: UploadFile[];
  package_bytes: number;
  metadata_only: boolean;
  recorded_at: string;
}

export function uploadLine(u: Upload): string {
  const what = u.metadata_only ? "numbers only, no files" : `${u.files.length} files, ${formatBytes(u.package_bytes)}`;
  return `Entry ${u.version.seq}: ${what}, ${u.flights_added} new flights, ${u.recorded_at}`;
}

/** A package path without its leading "airframe/{hex digits}/". */
export function uploadFilePath(path: string): string {
  return path.replace(/^airframe\/[0-9a-fA-F]+\//, "");
}
