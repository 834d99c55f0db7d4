// The airframe pages' flows against the stand-in: an invite link made by the owner and taken by a
// friend in another browser, a slot booked, extended and cancelled, and a maintenance job routed
// through the program when this PC holds the booking and to the platform otherwise.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeCalls } from "./support/bridge";
import { AIRFRAME_SEED, FRIEND_TOKEN, heldRow, MINE_HS_UUID, OTHER_TOKEN } from "./support/airframeSeed";
import { checkRoute, startHarness, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

interface Recorded { method: string; path: string; body: string; status: number }

async function requests(): Promise<Recorded[]> {
  const answer = await fetch(`${harness.standIn.url}/__control/requests`);
  return (await answer.json()) as Recorded[];
}

describe("an invite link", () => {
  it("made by the owner on the members page is accepted by a friend in another browser", async () => {
    const owner = await harness.open("browser", "/airframes/af-echo/members");
    const friend = await harness.open("browser", "/airframes", { token: FRIEND_TOKEN });
    try {
      const { page } = owner;
      await page.getByTestId("invites").waitFor();
      expect(await page.getByText('"Flying it on Tuesdays <b>please</b>"').count()).toBe(1);
      await page.getByRole("button", { name: "New link (7 days)" }).click();
      const link = (await page.getByTestId("invite-link").textContent())!;
      expect(link).toMatch(new RegExp(`^${harness.site}/invites/[0-9a-f]{24}$`));
      await checkRoute(owner, "airframe-members-new-link");

      await friend.page.goto(link);
      await friend.page.getByRole("button", { name: "Join" }).click();
      await friend.page.getByTestId("invite-accepted").waitFor();
      await friend.page.getByRole("heading", { level: 1, name: "You are a pilot of N651EC" }).waitFor();
      expect(await friend.page.getByRole("link", { name: /^Download Corvane for / }).count()).toBe(1);
      await checkRoute(friend, "airframe-invite-accepted");
      const accept = (await requests()).find((r) => r.method === "POST" && r.path.startsWith("/api/v1/invites/"));
      expect(accept?.path).toMatch(/^\/api\/v1\/invites\/[0-9a-f]{24}(:|%3A)accept$/);

      await page.reload();
      await page.getByTestId("member-fern").waitFor();
      expect(await page.getByTestId("invite-link").count()).toBe(0);
    } finally {
      await friend.close();
      await owner.close();
    }
  });

  it("under the window the accepted invite points to the Fleet, not to a download", async () => {
    const owner = await harness.open("browser", "/airframes/af-echo/members");
    try {
      await owner.page.getByRole("button", { name: "New link (7 days)" }).click();
      const code = (await owner.page.getByTestId("invite-link").textContent())!.split("/invites/")[1]!;
      const friend = await harness.open("host", `/invites/${code}`, { token: FRIEND_TOKEN });
      try {
        await friend.page.getByRole("button", { name: "Join" }).click();
        await friend.page.getByRole("link", { name: "Open the Fleet" }).waitFor();
        expect(await friend.page.getByRole("link", { name: /^Download/ }).count()).toBe(0);
      } finally {
        await friend.close();
      }
    } finally {
      await owner.close();
    }
  });
});

describe("a slot", () => {
  it("is booked, extended and cancelled on the airframe's schedule", async () => {
    const opened = await harness.open("browser", "/airframes/af-echo/schedule");
    try {
      const { page } = opened;
      // Today's board: a slot that runs past midnight UTC is drawn on tomorrow's board as well.
      const today = page.getByTestId("schedule-board").first();
      await today.waitFor();
      // My open slot: ten more minutes.
      await today.getByRole("button", { name: /^Your slot on N651EC at \d\d:\d\d UTC, open$/ }).click();
      const card = page.getByTestId("slot-card");
      expect(await card.textContent()).toContain("0 of 30 minutes added.");
      await card.getByRole("button", { name: "Ten more minutes" }).click();
      await card.getByText("10 of 30 minutes added.").waitFor();
      await card.getByRole("button", { name: "Close" }).click();

      // A free half hour by the keyboard: the stretch's first start.
      const free = page.getByRole("button", { name: /^N651EC: free from .* click to book a half hour$/ }).nth(1);
      await free.focus();
      await page.keyboard.press("Enter");
      const popover = page.getByTestId("slot-popover");
      await popover.waitFor();
      const heading = (await popover.getByRole("heading").textContent())!;
      await popover.getByLabel("Pilot").selectOption({ label: "You" });
      await popover.getByRole("button", { name: "Book the slot" }).click();
      await popover.waitFor({ state: "detached" });
      const start = heading.match(/· (\d\d:\d\d) to/)![1]!;
      const booked = (await requests()).filter((r) => r.method === "POST" && r.path === "/api/v1/airframes/af-echo/slots").at(-1)!;
      expect(booked.status).toBe(200);
      expect(Object.keys(JSON.parse(booked.body))).toEqual(["starts_at"]);

      // The first board that draws it (the second too when it runs past midnight).
      const slot = page.getByRole("button", { name: `Your slot on N651EC at ${start} UTC, planned` }).first();
      await slot.click();
      await card.getByRole("button", { name: "Cancel the slot" }).click();
      await card.waitFor({ state: "detached" });
      await slot.waitFor({ state: "detached" });
      await page.getByTestId("slot-history").getByText(/cancelled at/).waitFor();
      await checkRoute(opened, "airframe-schedule-after");
    } finally {
      await opened.close();
    }
  });

  it("another member's booking of the same half hour is refused, and the popover says so; the platform refuses past two weeks", async () => {
    const opened = await harness.open("browser", "/airframes/af-echo/schedule");
    try {
      const { page } = opened;
      // The first free half hour of the day after tomorrow.
      const free = page.getByTestId("schedule-board").nth(2).getByRole("button", { name: /^N651EC: free from .* click to book a half hour$/ }).first();
      await free.focus();
      await page.keyboard.press("Enter");
      const popover = page.getByTestId("slot-popover");
      const start = (await popover.getByRole("heading").textContent())!.match(/· (\d\d:\d\d) to/)![1]!;
      const day = new Date(Date.now() + 2 * 86_400_000).toISOString().slice(0, 10);
      const book = (startsAt: string) =>
        fetch(`${harness.standIn.url}/api/v1/airframes/af-echo/slots`, {
          method: "POST", headers: { authorization: `Bearer ${OTHER_TOKEN}`, "content-type": "application/json" }, body: JSON.stringify({ starts_at: startsAt }),
        });
      expect((await book(`${day}T${start}:00.000Z`)).status).toBe(200);
      await popover.getByRole("button", { name: "Book the slot" }).click();
      await popover.getByText("another slot holds that half hour").waitFor();
      const far = await book(new Date(Date.now() + 15 * 86_400_000).toISOString().slice(0, 11) + "12:00:00.000Z");
      expect([far.status, ((await far.json()) as { error: { code: string } }).error.code]).toEqual([422, "beyond_horizon"]);
    } finally {
      await opened.close();
    }
  });
});

describe("a maintenance job", () => {
  it("under the window with the booking held on this PC goes to the program's maintain command", async () => {
    const before = (await requests()).length;
    const opened = await harness.open("host", "/airframes/af-mine/maintenance", {
      bridge: { answers: { status: [heldRow({ id: "af-mine" })], maintain: { queued: true, condition: null } } },
    });
    try {
      const { page } = opened;
      await page.getByTestId("maintenance").waitFor();
      await page.goto(`${harness.site}/airframes/af-mine`);
      await page.getByTestId("job-buttons").getByRole("button", { name: "Clean the cabin, 30 s" }).click();
      await page.getByTestId("job-note").waitFor();
      expect(await page.getByTestId("job-note").textContent()).toBe("Cabin cleaning requested; the session starts it and shows it in the cockpit");
      const maintain = (await bridgeCalls(page)).filter((c) => c.command === "maintain");
      expect(maintain).toEqual([{ command: "maintain", args: { hsUuid: MINE_HS_UUID, action: "clean_cabin" } }]);
      const posted = (await requests()).slice(before).filter((r) => r.method === "POST" && r.path.endsWith("/maintenance"));
      expect(posted).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("a refusal of the program shows its sentence under the buttons", async () => {
    const opened = await harness.open("host", "/airframes/af-mine", {
      bridge: { answers: { status: [heldRow({ id: "af-mine" })], maintain: { refuse: "the session is returning the aircraft; ask for the job once it is done" } } },
    });
    try {
      const { page } = opened;
      await page.getByTestId("job-buttons").getByRole("button", { name: "Wipe the cockpit, 10 s" }).click();
      await page.getByTestId("maintenance-card").getByText("the session is returning the aircraft; ask for the job once it is done").waitFor();
    } finally {
      await opened.close();
    }
  });

  it("in a browser goes to the platform, which starts it", async () => {
    const opened = await harness.open("browser", "/airframes/af-mine");
    try {
      const { page } = opened;
      const posted = page.waitForRequest((r) => r.url().endsWith("/api/v1/airframes/af-mine/maintenance") && r.method() === "POST");
      await page.getByTestId("job-buttons").getByRole("button", { name: "Clean the windshield, 10 s" }).click();
      expect((await posted).postDataJSON()).toEqual({ action: "clean_windshield" });
      await page.getByTestId("job-in-progress").waitFor();
      expect(await page.getByTestId("job-in-progress").textContent()).toMatch(/^Windshield cleaning by Kim Estrel, done in \d+ s\./);
    } finally {
      await opened.close();
    }
  });
});
