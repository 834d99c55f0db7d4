// The pages' seed of the stand-in platform: a welcomed pilot with a fleet, a pilot not welcomed yet,
// an administrator, and records rich enough for each page's states.
export const PILOT_TOKEN = "pilot-token-for-the-page-tests";
export const NEW_PILOT_TOKEN = "new-pilot-token-for-the-page-tests";
export const ADMIN_TOKEN = "admin-token-for-the-page-tests";
export const LEAVER_TOKEN = "leaver-token-for-the-page-tests";

export const HS_UUID = "0123456789abcdef01234567";
export const OTHER_HS_UUID = "89abcdef0123456789abcdef";

export const SEED = {
  platform: { version: "0.0.0-stand-in", companion_min: "0.1.0", plugin_min: "1.0.0" },
  members: [
    {
      id: "m-pilot", handle: "kestrel", name: "Kim Estrel", display_name: "Kim", token: PILOT_TOKEN,
      profile: { first_name: "Kim", last_name: "Estrel", welcomed_at: "2026-11-02T19:04:00Z", in_crew_room: true },
    },
    { id: "m-new", handle: "newcomer", name: "Nia Comer", display_name: "Nia", token: NEW_PILOT_TOKEN, profile: { welcomed_at: null } },
    {
      id: "m-admin", handle: "ops", name: "Olga Ops", display_name: "Olga", token: ADMIN_TOKEN, admin: true,
      profile: { first_name: "Olga", last_name: "Ops", welcomed_at: "2026-10-01T10:00:00Z" },
    },
    {
      id: "m-leaver", handle: "leaver", name: "Lee Ver", display_name: "Lee", token: LEAVER_TOKEN,
      profile: { first_name: "Lee", last_name: "Ver", welcomed_at: "2026-11-20T10:00:00Z" },
    },
  ],
  airframes: [
    {
      id: "af-kilo",
      identity: { hs_uuid: HS_UUID, reg: "N650KE", msn: 6123, selcal: "AB-CD", livery: "", cl650_version: "1.8.2" },
      name: "Kilo Echo", visibility: "public", join_policy: "open", owner: "m-pilot",
      members: [{ id: "m-admin", role: "captain" }],
      condition: { exterior_dirt: 0.3, level_exterior: 2, cabin_dirt: 0.1, level_cabin: 1 },
      ledger: { cycles: 14, total_hours: 21.4 },
      last_landing: { utc: "2026-12-12T18:20:00Z", icao: "LSGG" },
    },
    {
      id: "af-oscar",
      identity: { hs_uuid: OTHER_HS_UUID, reg: "C-GOPS", msn: 6124, selcal: "EF-GH", livery: "", cl650_version: "1.8.2" },
      name: "Oscar", visibility: "members", join_policy: "request", owner: "m-admin",
      members: [{ id: "m-pilot", role: "pilot" }],
      ledger: { cycles: 3, total_hours: 4.2 },
    },
  ],
  // What the administration lists show; the texts hold markup that must stay text.
  admin_records: {
    refusals: [
      {
        id: "rf-1", created_at: "2026-12-14T20:00:00Z", airframe_id: "af-oscar", reg: "C-GOPS", pilot: null, code: "seq_gap",
        message: "version 15 does not follow 13 <b>bold</b>", details: { expected: 14 },
      },
    ],
    client_errors: [
      {
        id: "ce-1", created_at: "2026-12-14T19:00:00Z", pilot: "kestrel", client: "companion", version: "0.4.1", os: "linux",
        code: "shown", message: "<img src=x onerror=\"document.title='owned'\">could not read the state", context: { path: "/pc" },
      },
    ],
    errors: [
      { id: "se-1", created_at: "2026-12-14T18:00:00Z", status: 500, method: "POST", path: "/api/v1/leases/l-1/release", code: "internal", message: "store timed out" },
    ],
    failed_deliveries: [
      { id: "fd-1", created_at: "2026-12-14T17:00:00Z", channel: "discord", event_type: "return", target: "webhook", error: "410 gone" },
    ],
  },
  notifications: {
    "m-pilot": [
      {
        id: "n-2", type: "return", created_at: "2026-12-14T21:40:00Z", title: "C-GOPS is back",
        body: "Olga returned C-GOPS: <b>2 flights</b>, tech log entry 14.", link: "/airframes/af-oscar/ledger", read_at: null,
      },
      {
        id: "n-1", type: "slot", created_at: "2026-12-13T08:00:00Z", title: "Your slot opens",
        body: "N650KE is yours from 18:00 UTC.", link: "https://elsewhere.example/phish", read_at: "2026-12-13T09:00:00Z",
      },
    ],
  },
} as const;
