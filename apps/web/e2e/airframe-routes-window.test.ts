// Every airframe page under the program's window, signed in.
import { afterAll, beforeAll, describe, it } from "vitest";
import { AIRFRAME_ROUTES, AIRFRAME_SEED } from "./support/airframeSeed";
import { checkRoute, startHarness, type Harness, type Setting } from "./support/routes";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness(AIRFRAME_SEED);
});
afterAll(async () => {
  await harness?.stop();
});

describe("host, signed in", () => {
  const setting: Setting = "host";
  it.each(AIRFRAME_ROUTES)("%s renders", async (name, path, testId) => {
    const opened = await harness.open(setting, path);
    try {
      await opened.page.getByTestId(testId).waitFor();
      await checkRoute(opened, `airframe-${name}-${setting}`);
    } finally {
      await opened.close();
    }
  });
});
