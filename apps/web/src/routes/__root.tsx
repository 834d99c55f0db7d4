import type { QueryClient } from "@tanstack/react-query";
import { createRootRouteWithContext, Outlet } from "@tanstack/react-router";

export interface RouterContext {
  queryClient: QueryClient;
}

function NotFound() {
  return (
    <main className="page" data-testid="not-found">
      <div className="card">
        <h1 className="page-title">Page not found</h1>
        <p className="mt-3">
          <a href="/" className="btn">
            Back to the fleet
          </a>
        </p>
      </div>
    </main>
  );
}

export const Route = createRootRouteWithContext<RouterContext>()({
  component: Outlet,
  notFoundComponent: NotFound,
});
