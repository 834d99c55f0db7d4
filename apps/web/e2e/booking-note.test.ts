// A booking made from the fleet table lands on the pre-flight with the booking's note: the table's
// cell that wrote it is gone by then, and the pilot must still read what the program said.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AIRFRAME_SEED } from "./support/airframeSeed";
import { bridgeCalls } from "./support/bridge";
import { startHarness, within, type Harness } from "./support/routes";

const ECHO_UUID = "a1a1a1a1a1a1a1a1a1a1a1a1";

/** N651EC on this PC: shared by the reader, free, its folder here. */
const ECHO_ROW = {
  uuid: ECHO_UUID, reg: "N651EC", msn: 6201, livery: "Default", index: 0, classification: "shared_by_me", is_parked: true,
  cl650_version: "1.8.2", flights: 4, platform: { id: "af-echo", name: "Echo", unlisted_at: null, lease: null, slot: null }, error: null,
  on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
  local: { platform_id: "af-echo", reg: "N651EC", platform_name: "Echo", flown_seq: 3, lease: null, last_checkin_seq: 3, installed: { seq: 3 }, condition: null },
};

const OUTCOME = {
  lease: { id: "l-new", airframe_id: "af-echo", state: "active", expires_at: "2099-01-01T12:00:00Z" },
  install: { action: "already_installed", version: { seq: 3 }, last_used: true },
  livery: null,
};

const REFUSAL = "the X-Plane folder is not writable";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

describe("a booking from the fleet table", () => {
  it.each([
    ["whose session start is refused", { refuse: REFUSAL }, "alert", new RegExp(`^Yours until .*entry 3 already installed, selected first\\. The watch did not start: ${REFUSAL}\\. .*Corvane will not upload the aircraft when you close X-Plane\\.$`)],
    ["whose session starts", null, "status", /^Yours until .*entry 3 already installed, selected first\. Start X-Plane and fly; Corvane will upload the aircraft when you close X-Plane parked\.$/],
  ])("%s keeps its note on the pre-flight it lands on", async (_name, flyStart, role, text) => {
    const bridge = {
      info: { settings: { read_only: false, channel: "stable", setup_hidden: true, skip_liveries: false } },
      answers: { status: [ECHO_ROW], checkout: OUTCOME, fly_start: flyStart },
    };
    await within(await harness.open("host", "/", { bridge, viewport: { width: 1440, height: 1000 } }), async ({ page }) => {
      const row = page.getByTestId("row-N651EC");
      await row.getByRole("button", { name: "Book the aircraft" }).click();
      await page.waitForURL((u) => u.pathname === "/airframes/af-echo/preflight");
      await page.getByTestId("preflight").waitFor();
      const note = page.getByTestId("on-this-pc-note");
      await note.waitFor();
      expect(await note.getAttribute("role")).toBe(role);
      expect((await note.textContent()) ?? "").toMatch(text);
      // The session start came only once the check-out had answered.
      const commands = (await bridgeCalls(page)).map((c) => c.command).filter((c) => c === "checkout" || c === "fly_start");
      expect(commands).toEqual(["checkout", "fly_start"]);
    });
  });
});
