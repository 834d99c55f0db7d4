// Links to an airframe: the platform's address they point at, the clipboard, and the header's
// "Invite a pilot".
import { useMutation, useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { api, unwrap } from "../../api";
import { useHost } from "../../host/adapter";
import { hostQueries } from "../../host/queries";
import { inviteLink } from "../../lib/airframe";
import { copyText } from "../../lib/clipboard";
import { errorMessage } from "../ErrorNote";

export { copyText };

/** The platform's address links point at: the program's platform under the host, else this site. */
export function usePlatformOrigin(): string {
  const host = useHost();
  const info = useQuery({ ...hostQueries.info(host!), enabled: host !== null });
  const own = typeof window === "undefined" ? "" : window.location.origin;
  return host ? info.data?.api_url || own : own;
}

export async function mintPilotLink(id: string, origin: string): Promise<string> {
  const invite = unwrap(await api.POST("/api/v1/airframes/{id}/invites", { params: { path: { id } }, body: { role: "pilot", expires_in_hours: 168 } }));
  return inviteLink(origin, invite.code ?? "");
}

export function InvitePilot({ id, reg }: { id: string; reg: string }) {
  const origin = usePlatformOrigin();
  const [line, setLine] = useState<string | null>(null);
  const mint = useMutation({
    mutationFn: async () => {
      const link = await mintPilotLink(id, origin);
      return { link, copied: await copyText(link) };
    },
    onSuccess: ({ link, copied }) =>
      setLine(`${copied ? "Invite link copied. " : "Invite link: "}${link} Whoever opens it becomes a pilot of ${reg}; it works for 7 days.`),
  });
  return (
    <div className="text-sm">
      <button type="button" className="btn btn-primary btn-sm" disabled={mint.isPending} onClick={() => mint.mutate()}>
        Invite a pilot
      </button>
      {line && (
        <p className="notice mt-2 max-w-[28rem] break-all" role="status" data-testid="invite-line">
          {line}
        </p>
      )}
      {mint.error && (
        <p className="tone-bad mt-2" role="alert">
          {errorMessage(mint.error)}
        </p>
      )}
    </div>
  );
}
