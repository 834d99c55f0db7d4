// Every airframe page signed in, in a browser or under the program's window: each opens and passes
// the route checks. The signed-out pages and the window's have files of their own (so that they run
// side by side), and share the table of pages.
import { describe, it } from "vitest";
import { checkRoute, type Harness, type Setting } from "./routes";

/** Every airframe page: its name in the screenshots, its address, and the test id it shows. */
export const AIRFRAME_ROUTES: [string, string, string][] = [
  ["overview", "/airframes/af-echo", "overview"],
  ["preflight", "/airframes/af-mine/preflight", "preflight"],
  ["schedule-tab", "/airframes/af-echo/schedule", "airframe-schedule"],
  ["members", "/airframes/af-echo/members", "members"],
  ["settings", "/airframes/af-echo/settings", "settings"],
  ["history", "/airframes/af-echo/history", "history"],
  ["ledger", "/airframes/af-echo/ledger", "ledger"],
  ["maintenance", "/airframes/af-echo/maintenance", "maintenance"],
  ["marketplace", "/airframes/", "marketplace"],
  ["schedule", "/schedule", "schedule-page"],
  ["transfers", "/transfers", "transfers"],
  ["invite", "/invites/old-code", "accept-invite"],
];

export function checkAirframeRoutes(setting: Setting, harness: () => Harness): void {
  describe(`${setting}, signed in`, () => {
    it.each(AIRFRAME_ROUTES)("%s renders", async (name, path, testId) => {
      const opened = await harness().open(setting, path);
      try {
        await opened.page.getByTestId(testId).waitFor();
        await checkRoute(opened, `airframe-${name}-${setting}`);
      } finally {
        await opened.close();
      }
    });
  });
}
