// The fleet desk's code, which the home page loads for a signed-in pilot alone. For a pilot
// remembered as signed in the route's first load waits for it (the page's head asked for it beside
// the entry), so the desk is drawn in the page's first render instead of after it.
import type { FleetDesk } from "../components/FleetDesk";

type Desk = typeof FleetDesk;
let loaded: Desk | undefined;

export function loadDesk(): Promise<Desk> {
  return import("../components/FleetDesk").then((m) => (loaded = m.FleetDesk));
}

/** The desk, if its code is here already. */
export function loadedDesk(): Desk | undefined {
  return loaded;
}
