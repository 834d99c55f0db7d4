// What the program wants said above every page of its window.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useHost, type Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import type { AppInfo } from "../host/types";
import { PathLink } from "./PathLink";
import { UpdateSteps } from "./UpdateSteps";

function UpdateRequired({ host, info }: { host: Host; info: AppInfo }) {
  const queryClient = useQueryClient();
  const again = useMutation({
    mutationFn: () => host.compatRefresh(),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: ["host", "info"] }),
  });
  return (
    <div className="alert mb-4" role="alert" data-testid="update-required">
      <h2 className="font-semibold">Update required</h2>
      <p className="mt-1">{`This companion is ${info.version}; the platform needs ${info.compat?.companion_min ?? "a newer one"}. The platform refuses it until it is updated: check, download, install (X-Plane closed), then check again.`}</p>
      <div className="mt-2 flex flex-wrap items-start gap-2">
        <UpdateSteps ready={info.update_ready} />
        <button type="button" className="btn" disabled={again.isPending} onClick={() => again.mutate()}>
          Check again
        </button>
      </div>
    </div>
  );
}

/** The sentences of the update notice, or null when nothing is newer. */
export function updateAvailableText(info: Pick<AppInfo, "version" | "compat" | "plugin_behind">): string | null {
  const c = info.compat;
  if (!c) return null;
  const latest = c.companion_current === false ? c.companion_latest : null;
  const behind = info.plugin_behind;
  if (!latest && !behind) return null;
  let text = "";
  if (latest) text += `The companion ${latest} is out; this one is ${info.version}. `;
  if (behind) text += `The plugin in X-Plane is ${behind.found}; ${c.plugin_latest ?? behind.latest} is out. `;
  return `${text}Update before booking: check, download, then install with X-Plane closed (the companion closes and the installer takes over); the plugin is fetched from the platform and put into X-Plane at the next start with X-Plane closed. A booking or a watch waits until this PC is at the latest.`;
}

export function HostBanners() {
  const host = useHost();
  const info = useQuery({ ...hostQueries.info(host!), enabled: host !== null });
  if (!host || !info.data) return null;
  const i = info.data;
  const available = i.compat?.companion_ok ? updateAvailableText(i) : null;
  return (
    <div data-testid="host-banners">
      {i.compat && !i.compat.companion_ok && <UpdateRequired host={host} info={i} />}
      {available && (
        <div className="notice mb-4" role="status" data-testid="update-available">
          <h2 className="font-semibold">Update available</h2>
          <p className="mt-1">{available}</p>
          <div className="mt-2">
            <UpdateSteps ready={i.update_ready} />
          </div>
        </div>
      )}
      {i.unleased_run && !i.session && (
        <div className="alert mb-4" role="alert" data-testid="unleased-run">
          <h2 className="font-semibold">{`You are flying ${i.unleased_run.reg} without a booking`}</h2>
          <p className="mt-1">{`X-Plane has ${i.unleased_run.reg} loaded, but you did not book it. Flown like this, the flight stays on your PC and Corvane records nothing.`}</p>
          <p className="mt-1">
            After a booked flight, closing X-Plane is what makes Corvane upload the aircraft with its hours, its fuel and its wear, so that the next pilot
            finds it as you left it. None of that happens now.
          </p>
          <p className="mt-1">{`To have a flight count, close X-Plane, book ${i.unleased_run.reg} in the app and fly it again. Nothing from this session carries over.`}</p>
        </div>
      )}
      {i.airframes_dir_error && (
        <p className="alert mb-4" role="alert" data-testid="folder-error">
          {`${i.airframes_dir_error} `}
          <PathLink to="/pc/settings" className="underline">
            Open the settings
          </PathLink>
        </p>
      )}
    </div>
  );
}
