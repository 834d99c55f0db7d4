// The program's three-step updater: check, download, install; nothing updates by itself.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { useHost, type Host } from "../host/adapter";
import { useHostEvents } from "../host/events";
import { companionFile, useReleaseLink, usePlatform } from "../host/platform";
import type { UpdateInfo } from "../host/types";
import { changelog, foundNote } from "../lib/settings";
import { errorMessage } from "./ErrorNote";
import { External } from "./parts";

export function UpdateSteps({ ready = null }: { ready?: string | null }) {
  const host = useHost() as Host;
  const queryClient = useQueryClient();
  const events = useHostEvents();
  const system = usePlatform();
  const byHand = useReleaseLink(companionFile(system));
  const [found, setFound] = useState<UpdateInfo | null>(null);
  const [downloaded, setDownloaded] = useState<string | null>(ready);
  const [note, setNote] = useState<string | null>(ready ? `${ready} is downloaded and ready to install` : null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (ready && ready !== downloaded) {
      setDownloaded(ready);
      setNote(`${ready} is downloaded and ready to install`);
    }
    // Only a new `ready` of the program moves the steps; a null one clears nothing.
  }, [ready]);
  const failure = (reason: unknown) => {
    setFailed(true);
    setNote(errorMessage(reason));
  };
  const check = useMutation({
    mutationFn: () => host.updateCheck(),
    onSuccess: (answer) => {
      setFailed(false);
      setFound(answer.found);
      setNote(answer.found ? foundNote(answer.found.version, changelog(answer.found.notes)) : `${answer.current_version} is the latest on the ${answer.channel} channel`);
    },
    onError: failure,
  });
  const download = useMutation({
    mutationFn: () => host.updateDownload(),
    onSuccess: (info) => {
      setFailed(false);
      setDownloaded(info.version);
      setNote(`${info.version} is downloaded and ready to install`);
      void queryClient.invalidateQueries({ queryKey: ["host", "info"] });
    },
    onError: failure,
  });
  const install = useMutation({
    mutationFn: () => host.updateInstall(),
    onSuccess: () => {
      setFailed(false);
      setNote(`${downloaded} is installing; the companion closes and the installer takes over`);
    },
    onError: failure,
  });
  const busy = check.isPending || download.isPending || install.isPending;
  const lines = found ? changelog(found.notes) : [];
  const progress = events.transfers.companion;
  return (
    <div data-testid="update-steps">
      <div className="flex flex-wrap items-center gap-2">
        {downloaded ? (
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => install.mutate()}>{`Install ${downloaded}`}</button>
        ) : found ? (
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => download.mutate()}>{`Download ${found.version}`}</button>
        ) : (
          <button type="button" className="btn" disabled={busy} onClick={() => check.mutate()}>
            Check for updates
          </button>
        )}
        <External href={byHand} className="btn btn-sm">
          Download by hand
        </External>
        {download.isPending && progress && progress.total > 0 && (
          <span className="text-sm tnum">{`${Math.round((progress.done * 100) / progress.total)}%`}</span>
        )}
      </div>
      {note !== null && (
        <p className={`text-sm mt-2 ${failed ? "tone-bad" : ""}`} data-testid="update-note" data-failed={failed}>
          {note}
        </p>
      )}
      {found && !downloaded && lines.length > 1 && (
        <div className="mt-2 text-sm" data-testid="update-notes">
          {lines.map((line, i) =>
            line.startsWith("## ") ? (
              <h4 key={i} className="font-semibold mt-2">{line.slice(3)}</h4>
            ) : line.startsWith("- ") ? (
              <p key={i} className="pl-4">{`• ${line.slice(2)}`}</p>
            ) : (
              <p key={i} className="muted">{line}</p>
            ),
          )}
        </div>
      )}
    </div>
  );
}
