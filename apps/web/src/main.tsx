// The start of the web application, in the program's window and in a browser alike.
import type { QueryClient, QueryFunctionContext } from "@tanstack/react-query";
import type { Me } from "@tdw/api-client";
import { startTransition } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import "./styles.css";
import { detectHost, syncHostSession } from "./host/adapter";
import { installErrorReporting } from "./lib/report";
import { applyTextSize, readTextSize } from "./lib/textSize";
import { applyTheme, readTheme, resolveTheme } from "./lib/theme";
import { entryPath, primeVisitor, shouldHydrate } from "./lib/visitor";
import { queries } from "./api";
import { meFrom, takeEarlyMe } from "./lib/early";
import { createQueryClient } from "./query";
import { createAppRouter } from "./router";
import { AppTree } from "./tree";

/**
 * Asks for the signed-in pilot before the router and the first render, which would ask only once
 * the route's chunks are in; in a plain browser the page's head has asked already.
 */
function startMe(queryClient: QueryClient, early: Promise<Response | null> | undefined): Promise<void> {
  const me = queries.me();
  const ask = me.queryFn as (context: QueryFunctionContext<readonly ["me"]>) => Promise<Me | null>;
  return queryClient.prefetchQuery({ ...me, queryFn: early ? (context) => meFrom(early, () => ask(context)) : ask });
}

/** How long a browser's first render waits at most for the pilot and the page's code. */
const FIRST_RENDER_WAIT_MS = 1500;

/**
 * In a plain browser the first render waits for the route's code, its loaders and the pilot (all
 * asked at once, most of them by the page's head), so that the page is drawn once, signed in or
 * not, instead of a bare frame first and the whole page again a moment later; and it is rendered
 * as a transition, in slices that leave the main thread free between them, rather than as one
 * long task. A slow answer does not hold the page back for more than a moment.
 */
async function firstRender(router: ReturnType<typeof createAppRouter>, me: Promise<void>, render: () => void): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => (timer = setTimeout(resolve, FIRST_RENDER_WAIT_MS)));
  const ready = Promise.all([router.load().catch(() => undefined), me]);
  await Promise.race([ready, late]);
  clearTimeout(timer);
  startTransition(render);
}

async function start(): Promise<void> {
  const early = takeEarlyMe();
  applyTextSize(readTextSize());
  const theme = readTheme();
  applyTheme(theme);
  const host = detectHost();
  if (host) {
    host
      .setWindowTheme(theme === "system" ? null : resolveTheme(theme))
      .catch((reason: unknown) => console.error("the window's theme could not be set", reason));
    try {
      await syncHostSession(host);
    } catch (reason) {
      console.error("the shell's session could not be read", reason);
    }
  }
  installErrorReporting();
  const entry = entryPath(window.location.pathname, host !== null);
  if (entry !== undefined) window.history.replaceState(window.history.state, "", entry);
  const queryClient = createQueryClient();
  const router = createAppRouter(queryClient);
  const root = document.getElementById("root")!;
  const tree = <AppTree host={host} queryClient={queryClient} router={router} />;
  if (shouldHydrate(root, window.location.pathname, host !== null)) {
    primeVisitor(queryClient);
    await router.load();
    // The hydrating render reads the visitor; the page asks for /me once it is live.
    hydrateRoot(root, tree);
  } else {
    const me = startMe(queryClient, host ? undefined : early);
    root.replaceChildren();
    const reactRoot = createRoot(root);
    // The program's window shows its splash while the pilot is read.
    if (host) reactRoot.render(tree);
    else await firstRender(router, me, () => reactRoot.render(tree));
  }
}

void start();
