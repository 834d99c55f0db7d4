// The providers every page runs inside, outermost first.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { HostContext, type Host } from "./host/adapter";
import { HostEventsProvider } from "./host/events";
import { MapsProvider } from "./components/maps/MapsProvider";
import type { createAppRouter } from "./router";

export function AppTree({ host, queryClient, router }: { host: Host | null; queryClient: QueryClient; router: ReturnType<typeof createAppRouter> }) {
  return (
    <StrictMode>
      <HostContext.Provider value={host}>
        <QueryClientProvider client={queryClient}>
          <HostEventsProvider>
            <MapsProvider>
              <RouterProvider router={router} />
            </MapsProvider>
          </HostEventsProvider>
        </QueryClientProvider>
      </HostContext.Provider>
    </StrictMode>
  );
}
