// A pilot's booking and the program's live publication of it, sent to the stand-in as the program
// sends them while flying.
import { expect } from "vitest";

export interface Position {
  lat: number;
  lon: number;
  alt_ft: number;
  gs_kt: number;
  hdg_deg: number;
  on_ground: boolean;
}

/** Books the airframe for the token's pilot and publishes it at `position`. */
export async function bookAndFly(platformUrl: string, token: string, airframeId: string, position: Position): Promise<void> {
  const headers = { authorization: `Bearer ${token}`, "content-type": "application/json" };
  const path = `${platformUrl}/api/v1/airframes/${encodeURIComponent(airframeId)}`;
  // The lease token is a 64-bit integer: it is carried as the answer wrote it, past JavaScript's numbers.
  const lease = await (await fetch(`${path}/lease`, { method: "POST", headers })).text();
  const leaseToken = /"token":\s*(\d+)/.exec(lease)?.[1];
  expect(leaseToken, lease).toBeDefined();
  const published = await fetch(`${path}/live`, {
    method: "PUT",
    headers,
    body: `{"lease_token":${leaseToken},"events_before":0,"position":${JSON.stringify(position)}}`,
  });
  expect(published.status).toBe(200);
}

export const AT_12000_FT: Position = { lat: 47.4, lon: 8.5, alt_ft: 12_000, gs_kt: 300, hdg_deg: 90, on_ground: false };
