// The home page: nothing until the member is known; the fleet desk when signed in; signed out, the
// welcome for this PC under the window and the visitor's introduction in a browser.
import { useQuery } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { lazy, Suspense } from "react";
import { queries } from "../api";
import { Landing } from "../components/Landing";
import { Welcome } from "../components/Welcome";
import { useHost } from "../host/adapter";

// The desk, with its tables and its map, comes only to a signed-in reader: the visitor's first
// page stays the landing alone.
const FleetDesk = lazy(() => import("../components/FleetDesk").then((m) => ({ default: m.FleetDesk })));

function Home() {
  const host = useHost();
  const me = useQuery(queries.me());
  if (me.isPending) return null;
  if (me.data) {
    return (
      <Suspense fallback={null}>
        <FleetDesk me={me.data} />
      </Suspense>
    );
  }
  return host ? <Welcome /> : <Landing />;
}

export const Route = createFileRoute("/")({ component: Home });
