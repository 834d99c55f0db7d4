// The This PC pages in a browser (the not-on-this-PC note) and under the program's window.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answer, bridgeCalls, emit } from "./support/bridge";
import { checkRoute, SHOTS, startHarness, type Harness } from "./support/routes";
import { HS_UUID } from "./support/seed";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.stop();
});

describe("in a browser", () => {
  it.each([
    ["/pc", null, "pc-browser-signed-out"],
    ["/pc/log", undefined, "pc-log-browser"],
    ["/pc/returns", undefined, "pc-returns-browser"],
  ] as const)("%s shows that the page is the companion's", async (path, token, name) => {
    const opened = await harness.open("browser", path, { token });
    try {
      await opened.page.getByTestId("not-on-this-pc").waitFor();
      expect(await opened.page.textContent("h1")).toBe("This page is the companion's");
      await opened.page.getByTestId("get-linux").waitFor();
      await checkRoute(opened, name);
    } finally {
      await opened.close();
    }
  });
});

const SESSION = { hs_uuid: HS_UUID, reg: "N650KE", watch: false };

describe("under the program's window", () => {
  it("the overview names what this PC has, in its tones", async () => {
    const opened = await harness.open("host", "/pc", {
      bridge: {
        info: {
          plugin_current: null,
          plugin_behind: { found: "1.3.0", latest: "1.4.0" },
          compat: { platform: "0.0.0", companion_min: null, plugin_min: null, companion_ok: true, companion_current: false,
            companion_latest: "0.5.0", plugin_latest: "1.4.0", checked_at: 1 },
        },
        answers: { status: [{ uuid: HS_UUID }, { uuid: "x" }] },
      },
    });
    try {
      const { page } = opened;
      await page.getByTestId("this-pc").waitFor();
      expect(await page.getByTestId("fact-folder-value").textContent()).toMatch(/airframes \(2 airframes\)$/);
      expect(await page.getByTestId("fact-plugin-value").textContent()).toBe("installed, 1.3.0 in the cockpit while 1.4.0 is released");
      expect(await page.getByTestId("fact-plugin-value").getAttribute("data-tone")).toBe("warn");
      expect(await page.getByTestId("fact-companion").textContent()).toContain("The platform takes companion any and plugin any or newer.");
      expect(await page.getByTestId("pc-version").textContent()).toBe("companion 0.4.2 (0.5.0 out)");
      expect(await page.getByTestId("session-none").isVisible()).toBe(true);
      await checkRoute(opened, "pc-host");
    } finally {
      await opened.close();
    }
  });

  it("a booking held here that nothing watches is told with its end and the way to its page, where the card tells it too", async () => {
    // The program was stopped mid-flight and started again: the booking is held, no session runs.
    const expires = new Date(Date.now() + 40 * 60_000).toISOString();
    const row = {
      uuid: HS_UUID, reg: "N650KE", msn: 6123, livery: "Default", index: 0, classification: "shared_by_me", is_parked: false, cl650_version: "1.8.2",
      flights: 2, platform: { id: "af-kilo", name: "Kilo Echo", lease: null, slot: null, unlisted_at: null }, error: null, on_machine: true,
      changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
      local: { platform_id: "af-kilo", reg: "N650KE", platform_name: "Kilo Echo", flown_seq: 1, last_checkin_seq: 1, installed: { seq: 2 }, condition: null,
        lease: { id: "l-here", token: 1, acquired_at: "2026-12-17T22:00:00Z", expires_at: expires, max_until: expires, base_version_id: null } },
    };
    const opened = await harness.open("host", "/pc", { bridge: { answers: { status: [row] } } });
    try {
      const { page } = opened;
      const told = page.getByTestId("session-unwatched");
      await told.waitFor();
      // The end on the reader's clock, in the form of the reader's locale, with its day in front when
      // it falls on another day.
      const endText = await page.evaluate((iso) => {
        const at = new Date(iso);
        const time = at.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
        const today = new Date();
        const same = at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth() && at.getDate() === today.getDate();
        return same ? time : `${at.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" })} ${time}`;
      }, expires);
      const end = endText.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      expect(await told.textContent()).toMatch(
        new RegExp(`^The app is not watching X-Plane for N650KE: nothing renews the booking, which runs out at ${end}, and nothing uploads the aircraft when you close X-Plane\\. Press Start the watch again on its page\\. Open N650KE$`),
      );
      expect(await page.getByTestId("session-none").count()).toBe(0);
      await checkRoute(opened, "pc-host-unwatched");
      await told.getByRole("link", { name: "Open N650KE" }).click();
      const card = page.getByTestId("on-this-pc-unwatched");
      await card.waitFor();
      expect(await card.textContent()).toMatch(new RegExp(`which runs out at ${end},`));
      expect(await card.textContent()).toMatch(/Press Start the watch again\.$/);
      await page.getByRole("button", { name: "Start the watch again" }).waitFor();
    } finally {
      await opened.close();
    }
  });

  it("cancelling the booking stops the session first, then releases; a refused stop releases nothing", async () => {
    const opened = await harness.open("host", "/pc", { bridge: { info: { session: SESSION } } });
    try {
      const { page } = opened;
      await page.getByTestId("session-card").waitFor();
      await emit(page, "session", { kind: "started", hs_uuid: HS_UUID, reg: "N650KE" });
      await emit(page, "session", { kind: "failed", hs_uuid: HS_UUID, error: "the platform <b>refused</b>", held: false });
      await emit(page, "transfer", { hs_uuid: HS_UUID, what: "package", direction: "download", done: 512, total: 2048 });
      expect(await page.getByTestId("session-events").locator("li").allTextContents()).toEqual([
        "session started on N650KE",
        "ended: the platform <b>refused</b>",
      ]);
      expect(await page.getByTestId("transfer-bar").textContent()).toContain("(25%)");
      await checkRoute(opened, "pc-host-session");

      await answer(page, "fly_stop", { refuse: "the return of N650KE is in progress; it finishes in a moment" });
      await page.getByRole("button", { name: "Cancel the booking" }).click();
      const dialog = page.getByRole("alertdialog", { name: "Cancelling the booking" });
      expect(await dialog.textContent()).toContain("available to the others again. The watch stops first.");
      await page.getByRole("button", { name: "Yes, cancel the booking" }).click();
      await page.getByTestId("session-error").waitFor();
      expect(await page.getByTestId("session-error").textContent()).toBe("the return of N650KE is in progress; it finishes in a moment");
      expect((await bridgeCalls(page)).some((c) => c.command === "release")).toBe(false);

      await answer(page, "fly_stop", "N650KE");
      await answer(page, "release", { state: "released" });
      await page.getByRole("button", { name: "Cancel the booking" }).click();
      await page.getByRole("button", { name: "Yes, cancel the booking" }).click();
      await page.getByTestId("session-error").waitFor({ state: "detached" });
      const calls = (await bridgeCalls(page)).filter((c) => c.command === "fly_stop" || c.command === "release");
      expect(calls.map((c) => c.command)).toEqual(["fly_stop", "fly_stop", "release"]);
      expect(calls[2]!.args).toEqual({ hsUuid: HS_UUID });
    } finally {
      await opened.close();
    }
  });

  it("the session's list keeps its newest line in view as it comes, unless the pilot scrolled up to read", async () => {
    const opened = await harness.open("host", "/pc", { bridge: { info: { session: SESSION } } });
    try {
      const { page } = opened;
      const list = page.getByTestId("session-events");
      await list.waitFor();
      // A return's evening: more lines than the box holds.
      await emit(page, "session", { kind: "started", hs_uuid: HS_UUID, reg: "N650KE" });
      for (let i = 0; i < 24; i++) await emit(page, "session", { kind: "event", hs_uuid: HS_UUID, event: { type: "heartbeat", data: { expires_at: "2026-12-17T23:00:00Z" } } });
      const tail = [
        { type: "sim_closed", data: null },
        { type: "waiting_quiet", data: { seconds_left: 15 } },
        { type: "checkin", data: { type: "packed", data: { files: 812, bytes: 48 * 1_048_576 } } },
        { type: "checkin", data: { type: "uploading", data: { bytes: 48 * 1_048_576, attempt: 1 } } },
        { type: "checkin", data: { type: "committing", data: null } },
      ];
      for (const event of tail) await emit(page, "session", { kind: "event", hs_uuid: HS_UUID, event });
      const newest = list.locator("li").last();
      await expect.poll(() => newest.textContent()).toBe("committing");
      // The box scrolls and its last line stands inside it.
      const inView = () =>
        list.evaluate((box) => {
          const last = box.querySelector("li:last-child")!.getBoundingClientRect();
          const edge = box.getBoundingClientRect();
          return box.scrollHeight > box.clientHeight && last.bottom <= edge.bottom + 1 && last.top >= edge.top - 1;
        });
      await expect.poll(inView).toBe(true);
      // The pilot's scrolling, seen by the page (its scroll event comes with the next frame) before
      // the next line comes.
      const scrollList = (top: number | "end") =>
        list.evaluate(
          (box, to) =>
            new Promise<void>((done) => {
              box.addEventListener("scroll", () => requestAnimationFrame(() => done()), { once: true });
              box.scrollTo({ top: to === "end" ? box.scrollHeight : to });
            }),
          top,
        );
      await page.emulateMedia({ colorScheme: "light" });
      await list.screenshot({ path: join(SHOTS, "pc-session-list-follows.png") });
      await page.screenshot({ path: join(SHOTS, "pc-session-list-follows-page.png"), fullPage: true });

      // Scrolled up to read: a new line does not take the pilot away from what they read.
      await scrollList(0);
      await emit(page, "session", { kind: "event", hs_uuid: HS_UUID, event: { type: "checkin", data: { type: "uploaded", data: null } } });
      await expect.poll(() => list.locator("li").count()).toBe(31);
      expect(await list.evaluate((box) => box.scrollTop)).toBe(0);
      // Back at the end, the list follows again.
      await scrollList("end");
      await emit(page, "session", { kind: "done", hs_uuid: HS_UUID, summary: "Returned N650KE: entry 8" });
      await expect.poll(() => newest.textContent()).toBe("Returned N650KE: entry 8");
      await expect.poll(inView).toBe(true);
    } finally {
      await opened.close();
    }
  });

  it("a watch has no cancel button and stops by its own words", async () => {
    const opened = await harness.open("host", "/pc", { bridge: { info: { session: { ...SESSION, watch: true } } } });
    try {
      await opened.page.getByTestId("session-card").waitFor();
      expect(await opened.page.getByRole("button", { name: "Stop watching", exact: true }).isVisible()).toBe(true);
      expect(await opened.page.getByRole("button", { name: "Cancel the booking" }).count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("a session the program lost says so, not that the pilot stopped it", async () => {
    const lost = "the simulator lost N650KE in flight and did not come back within 15 minutes: the booking was closed";
    const opened = await harness.open("host", "/pc");
    try {
      const { page } = opened;
      await page.getByTestId("session-none").waitFor();
      await emit(page, "session", { kind: "started", hs_uuid: HS_UUID, reg: "N650KE" });
      await emit(page, "session", { kind: "failed", hs_uuid: HS_UUID, error: lost, held: false });
      await page.getByTestId("session-failed").waitFor();
      expect(await page.getByTestId("session-failed").textContent()).toBe(`The session ended without your stop: ${lost}`);
      await emit(page, "session", { kind: "started", hs_uuid: HS_UUID, reg: "N650KE" });
      await emit(page, "session", { kind: "stopped", hs_uuid: HS_UUID });
      await page.getByTestId("session-failed").waitFor({ state: "detached" });
    } finally {
      await opened.close();
    }
  });

  it("the log shows its lines and exports the diagnostics", async () => {
    const opened = await harness.open("host", "/pc/log", {
      bridge: { answers: { logs_tail: ["INFO started", "WARN <script>x</script>"], export_diagnostics: "/home/pilot/diag.zip" } },
    });
    try {
      const { page } = opened;
      await page.getByText("WARN <script>x</script>").waitFor();
      await page.getByRole("button", { name: "Export diagnostics" }).click();
      await page.getByText(/Diagnostics written to \/home\/pilot\/diag\.zip/).waitFor();
      const calls = await bridgeCalls(page);
      expect(calls.find((c) => c.command === "logs_tail")?.args).toEqual({ lines: 300 });
      await checkRoute(opened, "pc-log-host");
    } finally {
      await opened.close();
    }
  });

  it("the returns waiting list both kinds, with the conflict's place", async () => {
    // The rows as the program writes them: `uploaded` null until the package is in the platform's
    // storage, then the upload's record.
    const row = { path: "/home/pilot/.local/share/Tandemwing/outbox/e1", id: "e1", hs_uuid: HS_UUID, reg: "N650KE", platform_id: "af-kilo",
      created_at: "2026-12-14T21:00:38Z", attempts: 2, last_error: "the platform did not answer", files: 12, bytes: 2048, uploaded: null, conflict: null };
    const uploaded = { s3_key: "airframes/af-kilo/versions/e2.tdwpkg", at: "2026-12-14T21:02:00Z" };
    const opened = await harness.open("host", "/pc/returns", {
      bridge: { answers: { outbox: { pending: [row, { ...row, id: "e3", attempts: 1, uploaded }], conflicts: [{ ...row, id: "e2", attempts: 0, last_error: null, uploaded, conflict: { reason: "no longer yours", conflict_id: null } }] } } },
    });
    try {
      const { page } = opened;
      await page.getByTestId("pc-returns").waitFor();
      const entries = await page.getByTestId("outbox-entry").allTextContents();
      expect(entries[0]).toContain("12 files, 2.0 KB, packed 2026-12-14T21:00:38Z, not uploaded, 2 attempts");
      expect(entries[0]).toContain("last error: the platform did not answer");
      expect(entries[1]).toContain("12 files, 2.0 KB, packed 2026-12-14T21:00:38Z, uploaded, 1 attempts");
      expect(entries[2]).toContain("packed 2026-12-14T21:00:38Z, uploaded");
      expect(entries[2]).toContain("no longer yours, local copy only");
      await page.getByRole("button", { name: "Show folder" }).first().click();
      expect((await bridgeCalls(page)).find((c) => c.command === "open_path")?.args).toEqual({ path: row.path });
      await checkRoute(opened, "pc-returns-host");
    } finally {
      await opened.close();
    }
  });
});
