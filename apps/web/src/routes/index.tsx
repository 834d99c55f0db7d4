// The home page: nothing until the member is known; the fleet desk when signed in; signed out, the
// welcome for this PC under the window and the visitor's introduction in a browser.
import { createFileRoute } from "@tanstack/react-router";
import { lazy, Suspense } from "react";
import { Landing } from "../components/Landing";
import { Welcome } from "../components/Welcome";
import { useHost } from "../host/adapter";
import { usePilot } from "../lib/visitor";

// The desk, with its tables and its map, comes only to a signed-in reader: the visitor's first
// page stays the landing alone.
const FleetDesk = lazy(() => import("../components/FleetDesk").then((m) => ({ default: m.FleetDesk })));

function Home() {
  const host = useHost();
  const { pilot, pending } = usePilot();
  if (pending) return null;
  if (pilot) {
    return (
      <Suspense fallback={null}>
        <FleetDesk me={pilot} />
      </Suspense>
    );
  }
  return host ? <Welcome /> : <Landing />;
}

export const Route = createFileRoute("/")({ component: Home });
