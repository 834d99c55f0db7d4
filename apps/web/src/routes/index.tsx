// The home page: nothing until the member is known; the fleet desk when signed in; signed out, the
// welcome for this PC under the window and the visitor's introduction in a browser.
import { useQuery } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { queries } from "../api";
import { FleetDesk } from "../components/FleetDesk";
import { Landing } from "../components/Landing";
import { Welcome } from "../components/Welcome";
import { useHost } from "../host/adapter";

function Home() {
  const host = useHost();
  const me = useQuery(queries.me());
  if (me.isPending) return null;
  if (me.data) return <FleetDesk me={me.data} />;
  return host ? <Welcome /> : <Landing />;
}

export const Route = createFileRoute("/")({ component: Home });
