// What this PC returned of an airframe: one folded line per upload record, its files unfolded.
import { useQuery } from "@tanstack/react-query";
import type { Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import { uploadFilePath, uploadLine, type Upload } from "../lib/uploads";

export function ReturnedFromHere({ host, hsUuid }: { host: Host; hsUuid: string }) {
  const uploads = useQuery(hostQueries.uploads(host, hsUuid));
  const records = uploads.data as Upload[] | undefined;
  return (
    <details className="card mt-3" data-testid="returned-from-here">
      <summary className="font-semibold cursor-pointer">{records ? `Returned from this PC (${records.length})` : "Returned from this PC"}</summary>
      {records && records.length === 0 && <p className="text-sm muted mt-2">Nothing returned from here yet.</p>}
      {records?.map((u) => (
        <details key={`${u.version.seq}-${u.recorded_at}`} className="mt-2" data-testid="upload-record">
          <summary className="text-sm cursor-pointer">{uploadLine(u)}</summary>
          <table className="table mt-1" aria-label={`Files of entry ${u.version.seq}`}>
            <thead>
              <tr>
                <th scope="col">File</th>
                <th scope="col">Bytes</th>
                <th scope="col">SHA-256</th>
              </tr>
            </thead>
            <tbody>
              {u.files.map((f) => (
                <tr key={f.path}>
                  <td className="font-mono">{uploadFilePath(f.path)}</td>
                  <td className="tnum">{f.bytes}</td>
                  <td className="font-mono">{f.sha256.slice(0, 12)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      ))}
    </details>
  );
}
