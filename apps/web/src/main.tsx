// The start of the web application, in the program's window and in a browser alike.
import type { QueryClient, QueryFunctionContext } from "@tanstack/react-query";
import type { Me } from "@tdw/api-client";
import { startTransition, type ReactNode } from "react";
import { createRoot, hydrateRoot, type Root } from "react-dom/client";
import "./styles.css";
import { BareBar } from "./components/layout/SiteBars";
import { detectHost, syncHostSession } from "./host/adapter";
import { installErrorReporting } from "./lib/report";
import { applyTextSize, readTextSize } from "./lib/textSize";
import { applyTheme, readTheme, resolveTheme } from "./lib/theme";
import { clearStalePage, entryPath, primeVisitor, shouldHydrate } from "./lib/visitor";
import { queries } from "./api";
import { meFrom, takeEarlyMe } from "./lib/early";
import { firstAnswers } from "./lib/firstRender";
import { nextTask } from "./lib/nextTask";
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

/**
 * In a plain browser the page waits a moment for the route's code and the pilot behind the bare
 * bar (never a blank page behind a slow answer), then renders as a transition, in slices that
 * leave the main thread free between them, rather than in one long task.
 */
async function firstRender(reactRoot: Root, router: ReturnType<typeof createAppRouter>, me: Promise<void>, tree: ReactNode): Promise<void> {
  reactRoot.render(
    <div className="flex min-h-screen flex-col">
      <BareBar />
    </div>,
  );
  await firstAnswers(() => router.load(), [me]);
  startTransition(() => reactRoot.render(tree));
}

async function start(): Promise<void> {
  const early = takeEarlyMe();
  // The entry's evaluation is a task of its own; the start's work comes in the next ones.
  await nextTask();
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
  await nextTask();
  const root = document.getElementById("root")!;
  const tree = <AppTree host={host} queryClient={queryClient} router={router} />;
  if (shouldHydrate(root, window.location.pathname, host !== null)) {
    // Marked by the head for a reader remembered then, who is not remembered any more.
    clearStalePage();
    primeVisitor(queryClient);
    await router.load();
    // The hydrating render reads the visitor; the page asks for /me once it is live.
    hydrateRoot(root, tree);
  } else {
    const me = startMe(queryClient, host ? undefined : early);
    root.replaceChildren();
    clearStalePage();
    const reactRoot = createRoot(root);
    // The program's window shows its splash while the pilot is read.
    if (host) reactRoot.render(tree);
    else await firstRender(reactRoot, router, me, tree);
  }
}

// A start that fails leaves the page it holds shown, never hidden.
void start().finally(clearStalePage);
