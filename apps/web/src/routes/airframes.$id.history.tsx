import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { useState } from "react";
import { api, queries, unwrap } from "../api";
import { AddressByHand } from "../components/AddressByHand";
import { useAdminView } from "../components/airframe/Frame";
import { ErrorNote } from "../components/ErrorNote";
import { useHost } from "../host/adapter";
import { managesRole } from "../lib/airframe";
import { eventSummary, formatDateTime } from "../lib/format";

const KINDS: Record<string, string> = { publish: "shared", commit: "returned", rollback: "restored", conflict_accept: "held return accepted" };
export const versionKind = (kind: string) => (Object.hasOwn(KINDS, kind) ? KINDS[kind]! : kind.replaceAll("_", " "));

/** A package's size in MB with one decimal; one that would read 0.0 MB is written in KB. */
export function packageSize(bytes: number): string {
  const mb = bytes / (1024 * 1024);
  return mb < 0.1 ? `${(bytes / 1024).toFixed(1)} KB` : `${mb.toFixed(1)} MB`;
}

function History() {
  const { id } = Route.useParams();
  const host = useHost();
  const adminView = useAdminView();
  const queryClient = useQueryClient();
  const af = useQuery(queries.airframe(id));
  const role = af.data?.your_role;
  const mayRead = Boolean(role) || adminView;
  const versions = useQuery({ ...queries.versions(id), enabled: Boolean(af.data) && mayRead });
  const events = useQuery({ ...queries.events(id), enabled: Boolean(af.data) && mayRead });
  const [asking, setAsking] = useState<string | null>(null);
  const restore = useMutation({
    mutationFn: async (vid: string) => unwrap(await api.POST("/api/v1/airframes/{id}/versions/{vid}:rollback", { params: { path: { id, vid } } })),
    onSuccess: () => {
      setAsking(null);
      for (const key of [["versions", id], ["events", id], ["airframe", id], ["airframes"]]) void queryClient.invalidateQueries({ queryKey: key });
    },
  });
  // The package's address to open by hand when the desktop could not open a browser.
  const [byHand, setByHand] = useState<{ seq: number; url: string } | null>(null);
  const download = useMutation({
    mutationFn: async ({ vid, tab }: { vid: string; seq: number; tab: Window | null }) => {
      let url: string;
      try {
        url = unwrap(await api.GET("/api/v1/versions/{vid}/download-url", { params: { path: { vid } } })).url;
      } catch (error) {
        tab?.close();
        throw error;
      }
      // Under the window the package's address goes to the user's browser, never into the window;
      // when the desktop opens none, the address is given to open by hand.
      let opened = true;
      if (host) opened = await host.openUrl(url).then(() => true, () => false);
      return { url, tab, opened };
    },
    onMutate: () => setByHand(null),
    onSuccess: ({ url, tab, opened }, { seq }) => {
      if (host) {
        if (!opened) setByHand({ seq, url });
        return;
      }
      if (tab) tab.location.href = url;
      else window.location.href = url;
    },
  });
  if (!af.data) return null;
  if (!mayRead) return <p>The history is for the members of the airframe.</p>;
  const items = versions.data?.items ?? [];
  const highest = Math.max(0, ...items.map((v) => v.seq));
  const manages = managesRole(role);
  const restored = restore.data;
  return (
    <div className="grid gap-4" data-testid="history">
      <section className="card-flush" aria-label="Returns">
        <div className="card-head">
          <h2 className="font-semibold">Returns</h2>
          <span className="text-sm muted">{`${versions.data?.total ?? 0} entries`}</span>
        </div>
        <ErrorNote error={versions.error ?? download.error ?? restore.error} className="m-3" />
        {byHand && (
          <div className="m-3">
            <AddressByHand
              label={`The browser did not open: open this address in a browser to download entry ${byHand.seq}; it works for a few minutes only`}
              address={byHand.url}
              testId="download-address"
            />
          </div>
        )}
        {restored && (
          <p className="notice m-3" role="status">{`Entry ${restored.restores_seq} is the newest again, as entry ${restored.seq}: the next pilot to book the aircraft gets it.`}</p>
        )}
        {items.length === 0 ? (
          <p className="p-4 muted">No return yet.</p>
        ) : (
          <table className="table">
            <thead><tr><th>Entry</th><th>What</th><th>When</th><th>By</th><th>CL650</th><th>Package</th><th><span className="sr-only">Actions</span></th></tr></thead>
            <tbody>
              {items.map((v) => (
                <tr key={v.id} data-testid={`version-${v.seq}`}>
                  <td>{v.seq}</td>
                  <td>{`${versionKind(v.kind)}${v.restores_seq ? ` of entry ${v.restores_seq}` : ""}`}</td>
                  <td>{formatDateTime(v.created_at)}</td>
                  <td>{v.created_by?.name || "removed pilot"}</td>
                  <td>{v.cl650_version}</td>
                  <td>{v.bytes ? packageSize(v.bytes) : "metadata only"}</td>
                  <td className="whitespace-nowrap">
                    {v.has_package && role && (
                      <button type="button" className="btn btn-sm" disabled={download.isPending} onClick={() => download.mutate({ vid: v.id, seq: v.seq, tab: host ? null : window.open("about:blank", "_blank") })}>
                        Download
                      </button>
                    )}
                    {manages && v.seq < highest && asking !== v.id && (
                      <button type="button" className="btn btn-sm ml-1" disabled={restore.isPending} onClick={() => setAsking(v.id)}>Restore</button>
                    )}
                    {asking === v.id && (
                      <span className="inline-flex items-center gap-1 ml-1">
                        <span className="text-sm">{`Make entry ${v.seq} the newest? Nobody may have the aircraft.`}</span>
                        <button type="button" className="btn btn-primary btn-sm" disabled={restore.isPending} onClick={() => restore.mutate(v.id)}>Restore</button>
                        <button type="button" className="btn btn-sm" disabled={restore.isPending} onClick={() => setAsking(null)}>Cancel</button>
                      </span>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      <section className="card" aria-label="Timeline">
        <div className="flex items-baseline gap-2">
          <h2 className="font-semibold">Timeline</h2>
          <span className="text-sm muted">{`${events.data?.total ?? 0} events`}</span>
        </div>
        <ErrorNote error={events.error} className="mt-2" />
        <ul className="grid gap-1 mt-2 text-sm">
          {(events.data?.items ?? []).map((e) => (
            <li key={e.id} className={e.type === "version.refused" ? "tone-warn" : "muted"}>
              <span className="mr-2">{formatDateTime(e.created_at)}</span>
              {eventSummary(e)}
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}

export const Route = createFileRoute("/airframes/$id/history")({ component: History });
