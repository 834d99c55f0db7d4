import type { QueryClient } from "@tanstack/react-query";
import { createRouter, type RouterHistory } from "@tanstack/react-router";
import { routeTree } from "./routeTree.gen";

/**
 * The router of the page. The build's prerendering passes its own history and no scroll
 * restoration: that would write the router's inline script into the markup, which the hydrating
 * page does not render (and the window's policy would not run).
 */
export function createAppRouter(queryClient: QueryClient, history?: RouterHistory, scrollRestoration = true) {
  return createRouter({
    routeTree,
    context: { queryClient },
    defaultPreload: "intent",
    scrollRestoration,
    ...(history ? { history } : {}),
  });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
