// The route checks' own parts: axe as the checks run it still finds what a pilot would trip over.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, newContext } from "./support/browser";
import { axeFindings } from "./support/routes";

let chromium: Browser;
beforeAll(async () => {
  chromium = await launchBrowser();
});
afterAll(async () => {
  await chromium?.close();
});

describe("axeFindings", () => {
  it.each([
    ["an image without a text", '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">', "image-alt"],
    ["grey on grey", '<p style="color:#777;background:#888">Low contrast</p>', "color-contrast"],
    ["a button without a name", "<button></button>", "button-name"],
    // Text over a gradient: axe cannot tell its contrast, and nobody reviewed it.
    ["text over a gradient", '<p style="color:#555;background:linear-gradient(#fff,#ddd)">Over a gradient</p>', "color-contrast undecided"],
  ])("finds %s", async (_, body, rule) => {
    const context = await newContext(chromium);
    try {
      const page = await context.newPage();
      await page.setContent(`<!doctype html><html lang="en"><head><title>t</title></head><body><main>${body}</main></body></html>`);
      expect((await axeFindings(page)).map((v) => v.split(":")[0])).toEqual([rule]);
    } finally {
      await context.close();
    }
  });

  it("finds nothing on a plain page", async () => {
    const context = await newContext(chromium);
    try {
      const page = await context.newPage();
      await page.setContent('<!doctype html><html lang="en"><head><title>t</title></head><body><main><h1>Fine</h1></main></body></html>');
      expect(await axeFindings(page)).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
