import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { createRootRouteWithContext, Link, Outlet, useLocation, useNavigate, useRouterState } from "@tanstack/react-router";
import { api, queries } from "../api";
import { AfterReturn } from "../components/AfterReturn";
import { FirstPage, HostContextMenu, WelcomeGate } from "../components/layout/Guards";
import { Sidebar } from "../components/layout/Sidebar";
import { BareBar, PilotFooter, TopBar, VisitorFooter } from "../components/layout/SiteBars";
import { AlphaBand, WorkBar } from "../components/layout/WorkBar";
import { NotificationsDrawer } from "../components/Notifications";
import { Splash, splashTimes, useSplash } from "../components/Splash";
import { syncHostSession, useHost } from "../host/adapter";
import { usePageHead } from "../lib/head";
import { rememberSignedIn, usePilot } from "../lib/visitor";
import { lazy, Suspense, useEffect } from "react";

// Only the program's window has notices of its own: a plain browser never loads their code.
const HostBanners = lazy(() => import("../components/HostBanners").then((m) => ({ default: m.HostBanners })));

export interface RouterContext {
  queryClient: QueryClient;
}

function NotFound() {
  return (
    <div className="page" data-testid="not-found">
      <div className="card">
        <h1 className="page-title">Page not found</h1>
        <p className="mt-3">
          <Link to={"/" as never} className="btn">
            Back to the fleet
          </Link>
        </p>
      </div>
    </div>
  );
}

export function useLogout() {
  const host = useHost();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  return useMutation({
    mutationFn: async () => {
      if (host) {
        await host.logout();
        await syncHostSession(host);
      } else {
        await api.POST("/api/v1/auth/logout").catch(() => undefined);
      }
    },
    onSuccess: () => {
      queryClient.setQueryData(queries.me().queryKey, null);
      queryClient.removeQueries({ queryKey: ["notifications"] });
      void navigate({ to: "/" as never });
    },
    onError: (reason) => {
      // Nothing is cleared: the failure reaches the page's error reporting.
      setTimeout(() => {
        throw reason instanceof Error ? reason : new Error(String(reason));
      });
    },
  });
}

function RootLayout() {
  const host = useHost();
  const location = useLocation();
  const path = location.pathname;
  // The page that is shown: while the next one loads, the rail and the crumbs go on naming the one
  // on screen, and change with it.
  const shown = useRouterState({ select: (s) => s.resolvedLocation?.pathname ?? s.location.pathname });
  const { pilot, pending } = usePilot();
  const signedIn = Boolean(pilot);
  const times = splashTimes();
  const splash = useSplash(pending, times.minimum, times.fade);
  const logout = useLogout();
  usePageHead(path, signedIn, pending);
  useEffect(() => {
    if (!pending) rememberSignedIn(signedIn);
  }, [pending, signedIn]);
  // At least a screen high: a page's content that arrives after the first paint pushes no footer
  // out of view, and the footer is not the largest thing painted while the page is still loading.
  const mainClass = `min-h-screen ${signedIn ? "flex-1 min-w-0" : path === "/" ? "w-full" : "mx-auto w-full max-w-[72rem]"}`;
  return (
    <div className={signedIn ? "shell" : "flex min-h-screen flex-col"}>
      {host && splash !== "gone" && <Splash phase={splash} />}
      {signedIn ? (
        <Sidebar me={pilot!} path={shown} onSignOut={() => logout.mutate()} signingOut={logout.isPending} />
      ) : pending ? (
        <BareBar />
      ) : (
        <TopBar />
      )}
      <div className={signedIn ? "flex min-w-0 flex-1 flex-col" : "contents"}>
        {signedIn && <WorkBar path={shown} />}
        {signedIn && <AlphaBand me={pilot!} />}
        {signedIn && <NotificationsDrawer />}
        <main className={mainClass}>
          <HostContextMenu />
          <FirstPage me={pilot} pending={pending} path={path} />
          <WelcomeGate me={pilot} path={path} />
          <div className={host ? "px-7 pt-4 empty:hidden" : "hidden"}>
            {host && (
              <Suspense fallback={null}>
                <HostBanners />
              </Suspense>
            )}
            <AfterReturn />
          </div>
          <Outlet />
        </main>
        {!pending && (signedIn ? <PilotFooter /> : <VisitorFooter />)}
      </div>
    </div>
  );
}

export const Route = createRootRouteWithContext<RouterContext>()({
  component: RootLayout,
  notFoundComponent: NotFound,
});

