// Renders a public page to markup at build time, for the prerendered HTML files.
import { createMemoryHistory } from "@tanstack/react-router";
import { Suspense } from "react";
import { renderToString } from "react-dom/server";
import { pageHead, type PageHead } from "./lib/head";
import { primeVisitor } from "./lib/visitor";
import { createQueryClient } from "./query";
import { createAppRouter } from "./router";
import { AppTree } from "./tree";

export { pageHead, type PageHead };

/** The page's markup, or null when no page of the route table answers the path. */
export async function renderPage(path: string): Promise<string | null> {
  const queryClient = createQueryClient();
  primeVisitor(queryClient);
  const router = createAppRouter(queryClient, createMemoryHistory({ initialEntries: [path] }), false);
  await router.load();
  const matches = router.state.matches as ReadonlyArray<{ routeId: string; status: string }>;
  const page = matches.at(-1);
  if (!page || page.routeId === "__root__" || page.status === "notFound") return null;
  // In a browser the router renders the matched pages inside a suspense boundary that its server
  // render leaves out; the markup carries that boundary too, so the page hydrates as it stands.
  const html = renderToString(
    <Suspense fallback={null}>
      <AppTree host={null} queryClient={queryClient} router={router} />
    </Suspense>,
  );
  queryClient.clear();
  return html;
}
