import { useQuery } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { useEffect, useRef, useState, type RefObject } from "react";
import { queries } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { usePresented } from "../components/flight/usePresented";
import { readTab, type FlightTab } from "../lib/flight";
import { readFlight } from "../lib/readFlight";

// The strip, the tabs and their bodies: their code is asked for with the flight's record, after
// the page's first screen, which shows only the frame and the loading line. It is held here once
// loaded rather than behind a suspense boundary, which would show what it holds only some time
// after both have come.
type View = typeof import("../components/flight/FlightView").FlightView;
let loadedView: View | null = null;
const loadView = () => import("../components/flight/FlightView").then((m) => (loadedView = m.FlightView));

export const Route = createFileRoute("/airframes/$id/flights/$fid")({
  validateSearch: (search: Record<string, unknown>): { tab?: Exclude<FlightTab, "flight"> } => {
    const tab = readTab(search.tab);
    return tab === "flight" ? {} : { tab };
  },
  component: FlightPage,
});

/**
 * While the flight is on its way (its track is most of a 4 MB answer): the strip's card with the
 * loading line, the tab bar and the recorder's frame, at the heights they take once drawn, so
 * that the answer's arrival moves nothing already on the screen. The loading line is marked for
 * the browser's report of when it was shown.
 */
function FlightPending({ line }: { line: RefObject<HTMLParagraphElement | null> }) {
  return (
    <div className="page grid gap-4" aria-busy="true">
      <div className="card min-h-[25.5rem] sm:min-h-[17rem] xl:min-h-[13rem]">
        <p ref={line} className="muted" {...{ elementtiming: "flight-pending" }}>
          Loading the flight...
        </p>
      </div>
      <div className="tabs h-[2.65rem]" aria-hidden="true" />
      <div className="card h-[45rem] lg:h-[30rem]" aria-hidden="true" />
    </div>
  );
}

function FlightPage() {
  const { id, fid } = Route.useParams();
  const search = Route.useSearch();
  const navigate = Route.useNavigate();
  // The flight is asked for once the frame and this page's room are on the screen: its answer
  // (4 MB with the track) would otherwise share the line with what that first screen needs, and
  // its reading could hold that screen back when it comes quickly. A flight already read shows at
  // once. In a plain browser a worker reads and parses it, off the page's thread.
  const pendingLine = useRef<HTMLParagraphElement | null>(null);
  const presented = usePresented(pendingLine);
  const flightQuery = queries.flight(id, fid);
  const flight = useQuery({ ...flightQuery, queryFn: readFlight(id, fid), enabled: presented });
  const [view, setView] = useState<{ FlightView: View } | null>(() => (loadedView ? { FlightView: loadedView } : null));
  const [viewFailed, setViewFailed] = useState<unknown>(null);
  useEffect(() => {
    if (!presented || view) return;
    let live = true;
    loadView().then(
      (FlightView) => live && setView({ FlightView }),
      (reason: unknown) => live && setViewFailed(reason),
    );
    return () => {
      live = false;
    };
  }, [presented, view]);
  const airframe = useQuery(queries.airframe(id));
  const me = useQuery(queries.me());
  // This flight's sheet counts the strip's open defects: asked for with the flight, after the
  // first screen, of which it is no part.
  const sheet = useQuery({ ...queries.techLog(id, fid), enabled: presented });
  const tab = readTab(search.tab);

  if (flight.isError && !flight.data) return <div className="page"><ErrorNote error={flight.error} /></div>;
  if (viewFailed) return <div className="page"><ErrorNote error={viewFailed} /></div>;
  if (!flight.data || !view) return <FlightPending line={pendingLine} />;

  const choose = (next: FlightTab) =>
    void navigate({ search: (prev) => ({ ...prev, tab: next === "flight" ? undefined : next }) as never, replace: true });
  const { FlightView } = view;
  return <FlightView id={id} fid={fid} detail={flight.data} airframe={airframe.data} me={me.data} sheet={sheet.data?.items} tab={tab} choose={choose} />;
}
