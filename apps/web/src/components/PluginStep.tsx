// The plug-in step of the set-up and the welcome: its state, and install or check.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useHost, type Host } from "../host/adapter";
import { installedNote, pluginCheckNote } from "../lib/setup";
import { errorMessage } from "./ErrorNote";

export function PluginStep({ installed, current, ready, number = 2, primary = true }: { installed: boolean | null; current: boolean | null; ready: string | null; number?: number; primary?: boolean }) {
  const host = useHost() as Host;
  const queryClient = useQueryClient();
  const [note, setNote] = useState<{ text: string; failed: boolean } | null>(null);
  const behind = installed === true && current === false;
  const done = installed === true && !behind;
  const refreshed = () => queryClient.invalidateQueries({ queryKey: ["host", "info"] });
  const install = useMutation({
    mutationFn: () => host.installPlugin(),
    onSuccess: (outcome) => {
      setNote({ text: installedNote(outcome.installed), failed: false });
      void refreshed();
    },
    onError: (reason) => setNote({ text: errorMessage(reason), failed: true }),
  });
  const check = useMutation({
    mutationFn: () => host.pluginCheck(),
    onSuccess: (answer) => {
      setNote({ text: pluginCheckNote(answer), failed: false });
      void refreshed();
    },
    onError: (reason) => setNote({ text: errorMessage(reason), failed: true }),
  });
  const state = installed === null ? "unknown yet" : behind ? `installed, older than the newest released${ready ? ` (${ready})` : ""}` : installed ? "installed" : "not found";
  return (
    <li className={done ? "step step-done" : "step step-todo"} data-testid="plugin-step">
      <span className="step-mark" aria-hidden="true">{done ? "✓" : number}</span>
      <div>
        <h3 className="font-semibold">{`Plugin in X-Plane: ${state}`}</h3>
        <p className="text-sm muted">
          It shows who has the aircraft in the cockpit and draws the dirt of the shared aircraft. Corvane fetches the newest release from the platform and
          copies it into every X-Plane 12 found on this PC; X-Plane must be closed.
        </p>
        {note && (
          <p className={`text-sm mt-1 ${note.failed ? "tone-bad" : "tone-ok"}`} data-testid="plugin-note">
            {note.text}
          </p>
        )}
        <p className="mt-2">
          {done ? (
            <button type="button" className="btn" disabled={check.isPending} onClick={() => check.mutate()}>
              Check for a newer plugin
            </button>
          ) : (
            <button type="button" className={primary ? "btn btn-primary" : "btn"} disabled={install.isPending} onClick={() => install.mutate()}>
              Install the plugin
            </button>
          )}
        </p>
      </div>
    </li>
  );
}
