// The settings of the program on this PC: the airframes folder, the liveries, the release channel
// with the update steps, and start at login.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type FormEvent } from "react";
import { useHost, type Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import type { AppInfo, Channel } from "../host/types";
import { formFrom, settingsPatch } from "../lib/settings";
import { errorMessage } from "./ErrorNote";
import { UpdateSteps } from "./UpdateSteps";

export function PcSettingsForm({ info }: { info: AppInfo }) {
  const host = useHost() as Host;
  const queryClient = useQueryClient();
  const [form, setForm] = useState(() => formFrom(info.settings));
  const [autostart, setAutostartState] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    host.autostartEnabled().then(setAutostartState, () => setAutostartState(null));
  }, [host]);
  const save = useMutation({
    mutationFn: () => host.settingsUpdate(settingsPatch(info.settings, form)),
    onSuccess: () => {
      setError(null);
      void queryClient.invalidateQueries();
    },
    onError: (reason) => setError(errorMessage(reason)),
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    save.mutate();
  };
  const toggleAutostart = (on: boolean) => {
    host.setAutostart(on).then(
      () => setAutostartState(on),
      (reason: unknown) => setError(errorMessage(reason)),
    );
  };
  const found = info.airframes_dir ? `Found: ${info.airframes_dir}.` : (info.airframes_dir_error ?? "Not found yet.");
  return (
    <form className="card space-y-5" onSubmit={submit} data-testid="pc-settings-form">
      <fieldset>
        <legend className="font-semibold">The airframes folder</legend>
        <p className="text-sm muted">Where the aircraft add-on keeps its airframes. Empty finds it from X-Plane's installation list.</p>
        <label className="label mt-2" htmlFor="pc-folder">
          Folder
        </label>
        <input
          id="pc-folder"
          className="input w-full mono"
          aria-label="Airframes folder"
          value={form.folder}
          placeholder={info.airframes_dir ?? info.airframes_dir_error ?? ""}
          onChange={(e) => setForm({ ...form, folder: e.target.value })}
        />
        <p className="text-xs muted mt-1">{`${found} The companion copies whole folders in and out of it, only while X-Plane is closed, and never changes a file inside them.`}</p>
      </fieldset>
      <fieldset>
        <legend className="font-semibold">The liveries</legend>
        <p className="text-sm muted">What a booking brings into X-Plane besides the aircraft.</p>
        <label className="flex items-center gap-2 mt-2">
          <input type="checkbox" checked={form.installLiveries} onChange={(e) => setForm({ ...form, installLiveries: e.target.checked })} />
          Install the liveries owners offer
        </label>
        <p className="text-xs muted">A booking brings the airframe's livery into X-Plane when its owner offered one. Off, the aircraft comes without it.</p>
      </fieldset>
      <fieldset>
        <legend className="font-semibold">The updates</legend>
        <p className="text-sm muted">Which releases the companion takes, and the three steps that update it. Nothing updates by itself.</p>
        <label className="flex items-center gap-2 mt-2">
          Releases from
          <select className="input" aria-label="Release channel" value={form.channel} onChange={(e) => setForm({ ...form, channel: e.target.value as Channel })}>
            <option value="stable">the stable channel (nothing released there yet)</option>
            <option value="beta">the beta channel (every release so far; the default)</option>
          </select>
        </label>
        <div className="border-t border-line mt-3 pt-3">
          <UpdateSteps ready={info.update_ready} />
          <p className="text-xs muted mt-1">{`companion ${info.version}`}</p>
        </div>
      </fieldset>
      <div className="flex items-center gap-3">
        <button type="submit" className="btn btn-primary" disabled={save.isPending}>
          Save
        </button>
        {save.isSuccess && <span className="tone-ok text-sm">saved</span>}
      </div>
      <fieldset>
        <legend className="font-semibold">The start-up</legend>
        <p className="text-sm muted">Applied at once, without Save.</p>
        <label className="flex items-center gap-2 mt-2">
          <input
            type="checkbox"
            aria-label="Start the companion when you log in to your desktop"
            checked={autostart === true}
            disabled={autostart === null}
            onChange={(e) => toggleAutostart(e.target.checked)}
          />
          Start the companion when you log in to your desktop
        </label>
        <p className="text-xs muted">It lives in the tray and opens its window when you start it; a booking made from the web reaches it as long as it runs.</p>
      </fieldset>
      {error !== null && (
        <p className="alert" role="alert" data-testid="pc-settings-error">
          {error}
        </p>
      )}
    </form>
  );
}

export function PcSettings() {
  const host = useHost() as Host;
  const info = useQuery(hostQueries.info(host));
  if (!info.data) return <p className="muted">Reading the settings...</p>;
  return <PcSettingsForm info={info.data} />;
}
