// Every airframe page under the program's window, signed in.
import { afterAll, beforeAll } from "vitest";
import { checkAirframeRoutes } from "./support/airframeRoutes";
import { AIRFRAME_SEED } from "./support/airframeSeed";
import { startHarness, type Harness } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

checkAirframeRoutes("host", () => harness);
