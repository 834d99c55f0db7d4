import { QueryClient } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyHead, pageHead, SITE_URL } from "../src/lib/head";
import { applyTextSize, readTextSize, TEXT_SIZE_KEY } from "../src/lib/textSize";
import { applyTheme, readTheme, resolveTheme, THEME_KEY, useResolvedTheme, useTheme } from "../src/lib/theme";
import { entryPath, primeVisitor, rememberSignedIn, SIGNED_IN_KEY, shouldHydrate } from "../src/lib/visitor";

beforeEach(() => localStorage.clear());

describe("the visitor's first paint", () => {
  it.each([
    ["/app.html", true, "/"],
    ["/APP.HTML", true, "/"],
    ["/app.html", false, undefined],
    ["/pc/log", true, undefined],
  ])("entryPath(%s, host %s) is %s", (path, host, entry) => expect(entryPath(path, host)).toBe(entry));

  const root = (marked: string | null, children: boolean) => {
    const el = document.createElement("div");
    if (marked !== null) el.setAttribute("data-prerendered", marked);
    if (children) el.appendChild(document.createElement("main"));
    return el;
  };

  it.each([
    [root("/guide", true), "/guide/", false, false, true],
    [root("/guide", true), "/guide", false, true, false],
    [root("/guide", true), "/guide", true, false, false],
    [root("/guide", true), "/privacy", false, false, false],
    [root("/guide", false), "/guide", false, false, false],
    [root(null, true), "/guide", false, false, false],
    [root("/", true), "//", false, false, true],
  ])("%# hydrates only a prerendered public page of a visitor", (el, path, host, remembered, hydrate) => {
    rememberSignedIn(remembered);
    expect(shouldHydrate(el, path, host)).toBe(hydrate);
  });

  it("rememberSignedIn writes and removes its key", () => {
    rememberSignedIn(true);
    expect(localStorage.getItem(SIGNED_IN_KEY)).toBe("1");
    rememberSignedIn(false);
    expect(localStorage.getItem(SIGNED_IN_KEY)).toBeNull();
  });

  it("primeVisitor caches a signed-out visitor as stale at once", () => {
    const client = new QueryClient();
    primeVisitor(client);
    expect(client.getQueryData(["me"])).toBeNull();
    expect(client.getQueryData(["config"])).toEqual({ maps: null, discord_invite: null });
    expect(client.getQueryState(["me"])?.dataUpdatedAt).toBe(0);
  });
});

describe("the head", () => {
  it.each([
    ["/guide/", false, "Getting started with Corvane", `${SITE_URL}/guide`, "index, follow, max-image-preview:large"],
    ["/", false, "Corvane: shared aircraft and fleet management for X-Plane 12", `${SITE_URL}/`, "index, follow, max-image-preview:large"],
    ["/guide", true, "Getting started with Corvane", null, "noindex, nofollow"],
    ["/airframes/", false, "Corvane", null, "noindex, nofollow"],
    ["/constructor", false, "Corvane", null, "noindex, nofollow"],
  ])("pageHead(%s, signed in %s)", (path, signedIn, title, canonical, robots) => {
    expect(pageHead(path, signedIn)).toMatchObject({ title, canonical, robots });
  });

  it("applyHead writes the tags it needs and drops the canonical link for a private page", () => {
    applyHead(document, pageHead("/privacy", false));
    expect(document.title).toBe("How your data is kept at Corvane");
    expect(document.querySelector('link[rel="canonical"]')?.getAttribute("href")).toBe(`${SITE_URL}/privacy`);
    expect(document.querySelector('meta[property="og:url"]')?.getAttribute("content")).toBe(`${SITE_URL}/privacy`);
    applyHead(document, pageHead("/logbook", false));
    expect(document.querySelector('link[rel="canonical"]')).toBeNull();
    expect(document.querySelectorAll('meta[name="robots"]')).toHaveLength(1);
    expect(document.querySelector('meta[name="robots"]')?.getAttribute("content")).toBe("noindex, nofollow");
    expect(document.querySelector('meta[property="og:url"]')?.getAttribute("content")).toBe(`${SITE_URL}/`);
  });
});

describe("text size and appearance", () => {
  it.each([
    ["standard", "14px"], ["larger", "16.1px"], ["largest", "18.2px"],
  ] as const)("the text size %s sets the root to %s", (size, px) => {
    applyTextSize(size);
    expect(document.documentElement.style.fontSize).toBe(px);
    expect(readTextSize()).toBe(size);
  });

  it("a stored value outside the choices reads as the default", () => {
    localStorage.setItem(TEXT_SIZE_KEY, "huge");
    localStorage.setItem(THEME_KEY, "sepia");
    expect(readTextSize()).toBe("standard");
    expect(readTheme()).toBe("system");
  });

  it("a storage that refuses keeps the defaults and the choice for the visit", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("blocked");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("blocked");
    });
    expect(readTheme()).toBe("system");
    applyTheme("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    get.mockRestore();
  });
});

describe("the theme", () => {
  let dark = false;
  const listeners = new Set<() => void>();
  beforeEach(() => {
    dark = false;
    listeners.clear();
    vi.stubGlobal("matchMedia", (query: string) => ({
      get matches() {
        return query === "(prefers-color-scheme: dark)" && dark;
      },
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    }));
  });
  afterEach(() => applyTheme("system"));

  it("system follows the preference; a choice holds whatever the system says", () => {
    dark = true;
    expect(resolveTheme("system")).toBe("dark");
    expect(resolveTheme("light")).toBe("light");
    applyTheme("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem(THEME_KEY)).toBe("light");
    applyTheme("system");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });

  it("tells every live subscriber, and stops watching the system when the last one leaves", () => {
    const a = renderHook(() => useResolvedTheme());
    const b = renderHook(() => useTheme());
    expect(a.result.current).toBe("light");
    expect(listeners.size).toBe(1);
    act(() => {
      dark = true;
      listeners.forEach((l) => l());
    });
    expect(a.result.current).toBe("dark");
    act(() => applyTheme("light"));
    expect([a.result.current, b.result.current]).toEqual(["light", "light"]);
    a.unmount();
    b.unmount();
    expect(listeners.size).toBe(0);
  });
});
