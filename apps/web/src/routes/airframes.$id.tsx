import { useQuery, type QueryClient } from "@tanstack/react-query";
import { createFileRoute, Link, Outlet, retainSearchParams, useLocation } from "@tanstack/react-router";
import { lazy, Suspense, useState } from "react";
import { queries, setAdminView } from "../api";
import { AdminViewBanner, AdminViewContext, JoinBox, LeaseBadge } from "../components/airframe/Frame";
import { InvitePilot } from "../components/airframe/share";
import { ErrorNote } from "../components/ErrorNote";
import { SignInNeeded } from "../components/SignIn";
import { useHost } from "../host/adapter";
import { adminSearch, factsLine, managesRole } from "../lib/airframe";
import { askAirframe, askTogether } from "../lib/askEarly";
import { visibilityWord } from "../lib/format";

/** Turns the administrator's view on or off; a change forgets what was read of the airframe. */
function switchView(queryClient: QueryClient, id: string, on: boolean) {
  if (setAdminView(on)) queryClient.removeQueries({ predicate: (q) => q.queryKey[1] === id });
}

// Only the program's window has a card of this PC: a browser never loads its code.
const AirframeOnThisPc = lazy(() => import("../components/OnThisPc").then((m) => ({ default: m.AirframeOnThisPc })));

const UNLISTED_TIP = "Off Corvane: only you see it and nobody books it. Put it back from Settings.";

function AirframeLayout() {
  const { id } = Route.useParams();
  const { admin } = Route.useSearch();
  const location = useLocation();
  const host = useHost();
  const me = useQuery(queries.me());
  const af = useQuery({ ...queries.airframe(id), enabled: Boolean(me.data) });
  // The box stays with its answer after a join, when the refreshed record already names the role.
  const [joined, setJoined] = useState<string | null>(null);
  if (me.isPending) return null;
  if (me.error) return <div className="page"><ErrorNote error={me.error} /></div>;
  if (!me.data) return <div className="page"><SignInNeeded what="this airframe" /></div>;
  if (af.error) return <div className="page"><ErrorNote error={af.error} /></div>;
  // The room of the page is kept while it loads, so the footer below does not jump.
  if (!af.data) return <div className="page min-h-screen"><p className="muted">Loading the airframe...</p></div>;
  const a = af.data;
  const role = a.your_role;
  const adminView = admin === true && me.data.user.is_admin === true;
  const canRead = Boolean(role) || adminView;
  const manages = managesRole(role);
  const tabs: { label: string; to: string; show: boolean; exact?: boolean; active?: boolean }[] = [
    { label: "Overview", to: "/airframes/$id", show: true, exact: true },
    { label: "Logbook", to: "/airframes/$id/ledger", show: canRead, active: location.pathname.includes("/flights/") },
    { label: "Maintenance", to: "/airframes/$id/maintenance", show: canRead },
    { label: "Pre-flight", to: "/airframes/$id/preflight", show: Boolean(role) },
    { label: "Schedule", to: "/airframes/$id/schedule", show: canRead },
    { label: "Members", to: "/airframes/$id/members", show: true },
    { label: "History", to: "/airframes/$id/history", show: canRead },
    { label: "Settings", to: "/airframes/$id/settings", show: manages },
  ];
  return (
    <AdminViewContext.Provider value={adminView}>
      <div className="page" data-testid="airframe">
        {adminView && <AdminViewBanner af={a} />}
        <header className="page-head flex flex-wrap items-start justify-between gap-4">
          <div className="min-w-0">
            <h1 className="page-title">{a.identity.reg}</h1>
            <div className="flex flex-wrap items-center gap-2 mt-1">
              <span>{a.name || "No name yet"}</span>
              <LeaseBadge lease={a.lease} job={a.ledger.condition?.in_progress} />
              {role && <span className="pill">{`you: ${role}`}</span>}
              {a.unlisted_at && <span className="chip chip-warn" title={UNLISTED_TIP}>unlisted</span>}
              <span className="pill">{visibilityWord(a.visibility)}</span>
            </div>
            <p className="text-sm muted mt-1" data-testid="facts">{factsLine(a, role === "owner")}</p>
          </div>
          <div className="flex items-start gap-3">
            {manages && <InvitePilot id={a.id} reg={a.identity.reg} />}
            {a.photo_url && <img src={a.photo_url} alt={`${a.identity.reg}`} className="h-20 rounded-lg" referrerPolicy="no-referrer" />}
          </div>
        </header>
        {((!role && !adminView) || joined === a.id) && <JoinBox af={a} onSent={() => setJoined(a.id)} />}
        {(role || !adminView) && <div className="mb-4">{host && <Suspense fallback={null}><AirframeOnThisPc id={a.id} /></Suspense>}</div>}
        <nav className="tabs" aria-label="Sections">
          {tabs.filter((t) => t.show).map((t) => (
            <Link
              key={t.label}
              to={t.to as "/airframes/$id"}
              params={{ id }}
              className={t.active ? "tab tab-active" : "tab"}
              activeOptions={{ exact: t.exact ?? false }}
              activeProps={{ className: "tab tab-active" }}
            >
              {t.label}
            </Link>
          ))}
        </nav>
        {/* A screen of room for the section, whose answers come after the frame's. */}
        <div className="mt-5 min-h-screen">
          <Outlet />
        </div>
      </div>
    </AdminViewContext.Provider>
  );
}

export const Route = createFileRoute("/airframes/$id")({
  validateSearch: (search: Record<string, unknown>): { admin?: true } => {
    const admin = adminSearch(search.admin);
    return admin ? { admin } : {};
  },
  search: { middlewares: [retainSearchParams(["admin"])] },
  beforeLoad: ({ context, params, search, preload }) => {
    if (!preload) switchView(context.queryClient, params.id, search.admin === true);
  },
  // Asked for beside the page's code rather than after it; a link's preload asks nothing.
  loader: ({ context, params, preload }) => {
    if (!preload) void askTogether(context.queryClient, [askAirframe(params.id)]);
  },
  onLeave: ({ context, params }) => switchView(context.queryClient, params.id, false),
  component: AirframeLayout,
});
