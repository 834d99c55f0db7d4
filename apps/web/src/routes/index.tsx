// The home page: nothing until the member is known; the fleet desk when signed in; signed out, the
// welcome for this PC under the window and the visitor's introduction in a browser.
import { createFileRoute } from "@tanstack/react-router";
import { lazy, Suspense, useState } from "react";
import { Landing } from "../components/Landing";
import { Welcome } from "../components/Welcome";
import { useHost } from "../host/adapter";
import { loadDesk, loadedDesk } from "../lib/deskCode";
import { rememberedSignedIn, usePilot } from "../lib/visitor";

// The desk, with its tables and its map, comes only to a signed-in reader: the visitor's first
// page stays the landing alone.
const FleetDesk = lazy(() => loadDesk().then((desk) => ({ default: desk })));

function Home() {
  const host = useHost();
  const { pilot, pending } = usePilot();
  // Here already (loaded with the route), the desk is drawn at once; else it comes as its own
  // chunk. Chosen once, so that the desk is never drawn anew as another component.
  const [Desk] = useState(loadedDesk);
  if (pending) return null;
  if (pilot) {
    if (Desk) return <Desk me={pilot} />;
    return (
      <Suspense fallback={null}>
        <FleetDesk me={pilot} />
      </Suspense>
    );
  }
  return host ? <Welcome /> : <Landing />;
}

export const Route = createFileRoute("/")({
  component: Home,
  // A pilot remembered as signed in is as a rule shown the desk: its code comes with the route's
  // load (the page's head asked for it beside the entry). Should it fail, the desk comes as its
  // own chunk, as for anyone else.
  loader: async () => {
    if (rememberedSignedIn()) await loadDesk().catch(() => undefined);
  },
});
