// The start of the web application, in the program's window and in a browser alike.
import { createRoot, hydrateRoot } from "react-dom/client";
import "./styles.css";
import { detectHost, syncHostSession } from "./host/adapter";
import { installErrorReporting } from "./lib/report";
import { applyTextSize, readTextSize } from "./lib/textSize";
import { applyTheme, readTheme, resolveTheme } from "./lib/theme";
import { entryPath, primeVisitor, shouldHydrate } from "./lib/visitor";
import { createQueryClient } from "./query";
import { createAppRouter } from "./router";
import { AppTree } from "./tree";

async function start(): Promise<void> {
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
    hydrateRoot(root, tree);
  } else {
    root.replaceChildren();
    createRoot(root).render(tree);
  }
}

void start();
