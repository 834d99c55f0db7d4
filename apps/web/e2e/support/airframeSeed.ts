// The airframe pages' seed: the pages' pilots and airframes, and beside them airframes in each state
// (free with its versions, booked by another pilot, booked by the reader, in maintenance, unlisted,
// one to join), with their slots, members, invites, technical log and flights. Times are minutes
// from the stand-in's now.
import { SEED } from "./seed";

export const OTHER_TOKEN = "other-pilot-token-for-the-page-tests";
export const FRIEND_TOKEN = "friend-token-for-the-page-tests";
export const MINE_HS_UUID = "fedcba9876543210fedcba98";

const DAY = 24 * 60;

const echoPages = {
  location: { icao: "EDDF", name: "Frankfurt", lat: 50.033, lon: 8.571, at: 1797300000, continent: "EU" },
  ledger: { total_hours: 412.6, cycles: 188, hard_landings: 1, door_cycles: 377, distinct_pilots: 4, airac: "2512", last_landing: { icao: "EDDF", utc: "2026-12-14T21:10:00Z" } },
  versions: [{ member: "m-pilot", bytes: 48_234_496 }, { member: "m-other", bytes: 49_000_000 }, { member: "m-pilot", bytes: 0 }],
  slots: [
    { id: "s-mine-open", pilot: "m-pilot", state: "planned", starts_in_min: -5 },
    { id: "s-other", pilot: "m-other", state: "planned", starts_in_min: 6 * 60 },
    { id: "s-old", pilot: "m-other", state: "lapsed", starts_in_min: -2 * DAY, ended_in_min: -2 * DAY + 30 },
  ],
  pending: [{ id: "m-new", message: "Flying it on Tuesdays <b>please</b>", at: "2026-12-14T10:00:00Z" }],
  invites: [{ id: "i-old", code: "old-code", role: "pilot", uses: 2, max_uses: 0 }],
  flights: [
    { id: "f-2", takeoff_utc: -DAY, landing_utc: -DAY + 95, takeoff_icao: "LSZH", landing_icao: "EDDF", enroute_min: 61, fuel_used_lb: 2480, pilot: "Kim Estrel", has_track: true, exceedances: 0, landing_severity: "soft", crew: [] },
    { id: "f-1", takeoff_utc: -3 * DAY, landing_utc: -3 * DAY + 80, takeoff_icao: "", landing_icao: "LSZH", enroute_min: 72, fuel_used_lb: 2950, pilot: null, has_track: false, exceedances: 0, crew: [] },
  ],
  events: [
    { id: "e-3", created_at: -DAY, type: "version.committed", actor: "Kim Estrel", payload: { seq: 3 } },
    { id: "e-2", created_at: -2 * DAY, type: "version.refused", actor: "Olly Other", payload: { code: "not_parked" } },
    { id: "e-1", created_at: -9 * DAY, type: "airframe.published", actor: "Kim Estrel", payload: {} },
  ],
  tech_log: [
    { id: "t-5", kind: "handover", state: "open", severity: "note", component: "airframe", text: "Left the APU door sticky; chocks in.", at: -DAY, pilot: { name: "Olly Other" } },
    { id: "t-4", kind: "crew_defect", state: "open", severity: "warning", component: "ice_protection", text: "Left windshield heat slow to come on", at: -DAY, pilot: { name: "Olly Other" }, mel: { item: "30-41-01", category: "C", days: 10, title: "Windshield heat" } },
    { id: "t-3", kind: "exceedance", state: "open", severity: "inspection", component: "gear", text: "Hard landing: gear inspection due", at: -3 * DAY, figures: { vertical_speed_fpm: -742.456, nested: { a: 1 } } },
    { id: "t-2", kind: "crew_observation", state: "deferred", severity: "warning", component: "lighting", text: "Logo light out", at: -20 * DAY, deferred_until: "2026-12-01T00:00:00Z", mel: { item: "33-43-01", category: "C", days: 10, title: "Logo lights" } },
    { id: "t-1", kind: "job", state: "closed", severity: "note", component: "tyres", text: "Tyres changed", at: -30 * DAY, closed_by_action: "change_tyres", closed_by: "Kim Estrel", closed_at: "2026-11-15T10:00:00Z" },
  ],
  maintenance: {
    judged_since: "2026-09-01",
    landings: 41,
    days_since_last_flight: 1.2,
    next_due: { name: "Airframe check", remaining_days: -3, state: "watch" },
    faults: [{ id: "fl-1", chapter: "30", state: "active", severity: "warning", description: "Left windshield heat controller", since: "2026-12-13T10:00:00Z" }],
    systems: [
      { code: "32", name: "Landing gear", tracked: true, components: [
        { name: "tyres", label: "Tyres", state: "in_service", counter: 112, decimals: 0, unit: "landings", life: 300, confidence: "fair", used_share: 0.37, job: "change_tyres", last_job: { action: "change_tyres", by: "Kim Estrel", at: "2026-11-15T10:00:00Z" } },
        { name: "brakes", label: "Brakes", state: "watch", counter: 910, unit: "landings", life: 1000, confidence: "none", used_share: 0.91, job: "change_brakes", open_entries: 1 },
      ] },
      { code: "49", name: "APU", tracked: true, components: [{ name: "apu_oil", label: "APU oil", state: "in_service", counter: 312.44, decimals: 0, unit: "hours since service", life: 500, confidence: "good", used_share: 0.62 }] },
      { code: "30", name: "Ice and rain protection", tracked: false, components: [] },
    ],
    lives: [{ component: "tyres", life: 300, unit: "landings", confidence: "fair" }, { component: "brakes", life: 1000, unit: "landings", confidence: "none" }],
  },
};

const airframe = (id: string, hs: string, reg: string, msn: number, name: string, owner: string, members: { id: string; role: string }[], rest: object) => ({
  id, identity: { hs_uuid: hs, reg, msn, selcal: "", livery: "", cl650_version: "1.8.2" }, name, owner, members, ...rest,
});

export const AIRFRAME_SEED = {
  ...SEED,
  members: [
    ...SEED.members,
    { id: "m-other", handle: "olly", name: "Olly Other", display_name: "Olly", token: OTHER_TOKEN, profile: { first_name: "Olly", last_name: "Other", welcomed_at: "2026-10-02T10:00:00Z" } },
    { id: "m-friend", handle: "fern", name: "Fern Friend", display_name: "Fern", token: FRIEND_TOKEN, profile: { first_name: "Fern", last_name: "Friend", welcomed_at: "2026-10-03T10:00:00Z" } },
  ],
  airframes: [
    ...SEED.airframes,
    airframe("af-echo", "a1a1a1a1a1a1a1a1a1a1a1a1", "N651EC", 6201, "Echo", "m-pilot", [{ id: "m-other", role: "captain" }], {
      visibility: "public", join_policy: "request", description: "The club's Challenger.\nKept clean, flown often.", pages: echoPages,
    }),
    airframe("af-delta", "b2b2b2b2b2b2b2b2b2b2b2b2", "N652DL", 6202, "", "m-other", [{ id: "m-pilot", role: "pilot" }], {
      visibility: "public", join_policy: "invite", pages: { lease: { holder: "m-other", flying: true, acquired_in_min: -50 } },
    }),
    airframe("af-mine", MINE_HS_UUID, "N653MN", 6203, "Mike November", "m-other", [{ id: "m-pilot", role: "pilot" }], {
      visibility: "unlisted", join_policy: "invite",
      pages: { lease: { holder: "m-pilot", acquired_in_min: -20 }, versions: [{ member: "m-other", bytes: 30_000_000 }], location: { icao: null, name: null, lat: 47.1, lon: 8.2, at: 1797300000 } },
    }),
    airframe("af-shop", "c3c3c3c3c3c3c3c3c3c3c3c3", "N654SH", 6204, "Shop", "m-pilot", [], {
      visibility: "public", join_policy: "open", pages: { in_progress: { action: "wash_exterior", completes_in_min: 15, by: "m-pilot" } },
    }),
    airframe("af-quiet", "d4d4d4d4d4d4d4d4d4d4d4d4", "N655UL", 6205, "Quiet", "m-pilot", [], {
      visibility: "public", join_policy: "open", pages: { unlisted_at: "2026-12-10T12:00:00Z" },
    }),
    airframe("af-far", "e5e5e5e5e5e5e5e5e5e5e5e5", "N656FA", 6206, "Far Away", "m-other", [], {
      visibility: "public", join_policy: "open", description: "Based in Oceania.",
      pages: { location: { icao: "NZAA", name: "Auckland", lat: -37.0, lon: 174.8, at: 1797300000, continent: "OC" }, ledger: { total_hours: 90.5, cycles: 40 } },
    }),
  ],
};

/** The status row of the aircraft this PC holds (booked by the reader on this PC). */
export function heldRow(platform: unknown) {
  return {
    uuid: MINE_HS_UUID, reg: "N653MN", msn: 6203, livery: "Default", index: 0, classification: "shared_with_me", is_parked: true,
    cl650_version: "1.8.2", flights: 12, platform, error: null, on_machine: true, changed_since_install: false, pending_outbox: 0, local_conflicts: 0,
    local: { platform_id: "af-mine", reg: "N653MN", platform_name: "Mike November", flown_seq: 1, lease: { id: "l-here", token: 1, acquired_at: "2026-12-15T10:00:00Z", expires_at: "2099-01-01T00:00:00Z", max_until: "2099-01-01T00:00:00Z", base_version_id: null }, last_checkin_seq: 1, installed: { seq: 1 }, condition: null },
  };
}

