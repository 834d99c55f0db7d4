// Chromium driven over its DevTools protocol with none of the network domain: a driver such as
// Playwright turns that domain on for every page and worker, and Chromium then keeps a copy of
// every answer for the inspector, decoding a text answer whole on the thread that loaded it (for
// a 4 MB record, a task of 60 to 110 ms on the page's thread that no pilot's window has). The
// flight bench reads the refreshes here too, where only the page's own work is on its thread.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** Starts Chromium headless and answers a client of its browser target. */
export async function launch(executable = process.env.CHROMIUM ?? "/usr/bin/chromium") {
  const profile = await mkdtemp(join(tmpdir(), "bench-cdp-"));
  const child = spawn(executable, [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--remote-debugging-pipe", `--user-data-dir=${profile}`,
    // Only loopback: anything else the pages name is refused, as the other benches' routes do.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "about:blank",
  ], { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
  // The protocol over the pipe: Chromium reads messages from its fd 3 and writes to its fd 4, each
  // message JSON ended by a NUL byte.
  const [, , , toBrowser, fromBrowser] = child.stdio;
  let next = 0;
  const pending = new Map();
  const listeners = new Set();
  let held = Buffer.alloc(0);
  fromBrowser.on("data", (chunk) => {
    held = Buffer.concat([held, chunk]);
    for (let end = held.indexOf(0); end >= 0; end = held.indexOf(0)) {
      const message = JSON.parse(held.subarray(0, end).toString("utf8"));
      held = held.subarray(end + 1);
      if (message.id !== undefined) {
        const waiting = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) waiting?.reject(new Error(`${waiting.method}: ${message.error.message}`));
        else waiting?.resolve(message.result);
        continue;
      }
      for (const listener of listeners) listener(message);
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      pending.set(id, { resolve, reject, method });
      toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
  return {
    send,
    on: (listener) => { listeners.add(listener); return () => listeners.delete(listener); },
    /** A new page of its own, and a client of it (its commands go to that page's session). */
    async newPage() {
      const { targetId } = await send("Target.createTarget", { url: "about:blank" });
      const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
      const page = (method, params) => send(method, params, sessionId);
      return {
        send: page,
        /** The value of an expression in the page, promises awaited. */
        async evaluate(expression) {
          const { result, exceptionDetails } = await page("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
          if (exceptionDetails) throw new Error(`${expression.slice(0, 80)}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
          return result.value;
        },
        /** Waits until the expression holds in the page (looked at every 50 ms), at most `ms`. */
        async waitFor(expression, ms = 60_000) {
          const ok = await this.evaluate(`new Promise((resolve) => { const end = performance.now() + ${ms}; const look = () => { if (${expression}) resolve(true); else if (performance.now() > end) resolve(false); else setTimeout(look, 50); }; look(); })`);
          if (!ok) throw new Error(`not within ${ms} ms: ${expression}`);
        },
        close: () => send("Target.closeTarget", { targetId }),
      };
    },
    /** The trace of `categories` over what `during` does, as the list of its events. */
    async trace(categories, during) {
      const events = [];
      const off = this.on((m) => { if (m.method === "Tracing.dataCollected") events.push(...m.params.value); });
      await send("Tracing.start", { traceConfig: { includedCategories: categories }, transferMode: "ReportEvents" });
      await during();
      const complete = new Promise((resolve) => { const stop = this.on((m) => { if (m.method === "Tracing.tracingComplete") { stop(); resolve(); } }); });
      await send("Tracing.end");
      await complete;
      off();
      return events;
    },
    async close() {
      toBrowser.end();
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      // Chromium's helpers may still be leaving the profile as the browser itself ends.
      await rm(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }).catch(() => undefined);
    },
  };
}
