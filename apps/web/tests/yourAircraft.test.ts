import { describe, expect, it } from "vitest";
import type { AirframeSummary, LiveCondition } from "@tdw/api-client";
import { yourAircraft } from "../src/lib/live";

const held = (id: string, holder: string | null) =>
  ({ id, lease: holder ? { holder: { id: holder, name: holder }, acquired_at: "2026-12-15T10:00:00Z", expires_at: "2026-12-15T20:00:00Z" } : undefined }) as Pick<AirframeSummary, "id" | "lease">;
const live = (...ids: (string | null)[]) =>
  ({ crew: ids.map((id, k) => ({ user: id ? { id, name: id, handle: id } : null, role: k === 0 ? 2 : 0, pilot_seat: k, guest: k > 0 })) }) as LiveCondition;

describe("the user's own aircraft now", () => {
  it.each([
    ["nothing booked", [held("a", null)], {}, "me", [], []],
    ["signed out", [held("a", "me")], {}, null, [], []],
    ["held by the user, in list order", [held("b", "me"), held("a", "olly"), held("c", "me")], {}, "me", ["b", "c"], []],
    ["aboard another pilot's flight", [held("a", "olly")], { a: live("olly", "me") }, "me", [], [["a", 0]]],
    ["a crew without the user", [held("a", "olly")], { a: live("olly", null) }, "me", [], []],
    ["the user's own flight is held, not aboard", [held("a", "me")], { a: live("me", "olly") }, "me", ["a"], []],
    ["a crew answer left over on a free airframe", [held("a", null)], { a: live("olly", "me") }, "me", [], []],
  ] as const)("%s", (_name, items, lives, meId, heldIds, aboard) => {
    const out = yourAircraft(items, lives as Record<string, LiveCondition>, meId);
    expect(out.held.map((a) => a.id)).toEqual(heldIds);
    expect(out.aboard.map((x) => [x.airframe.id, x.seat.role])).toEqual(aboard);
  });
});
