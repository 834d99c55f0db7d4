// The On this PC card of one row of the pilot's fleet, under the host.
import { useQuery } from "@tanstack/react-query";
import { queries } from "../api";
import type { Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import { rowFor } from "../lib/localActions";
import { ShareOverlay } from "./airframe/ShareDialog";
import { OnThisPc, useLocalActions } from "./OnThisPc";

export default function PcCell({ host, id }: { host: Host; id: string }) {
  const status = useQuery(hostQueries.status(host));
  const me = useQuery(queries.me());
  const actions = useLocalActions();
  if (!status.data) return null;
  const row = rowFor(status.data, id);
  if (!row) return <span className="muted">not on this PC</span>;
  return (
    <>
      <OnThisPc row={row} actions={actions} meId={me.data?.user.id ?? null} signedIn={Boolean(me.data)} compact />
      <ShareOverlay actions={actions} />
    </>
  );
}
