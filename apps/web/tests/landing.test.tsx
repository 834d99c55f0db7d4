import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RecordSheet } from "../src/components/Landing";
import { measured } from "../src/components/scenes/motion";
import { bugPlaces, counter, dash, pauseUnseen, runScene, wearTexts, whenInView, whenSettled } from "../src/components/scenes/scene";
import { QUESTIONS, questionsStructuredData, shownSectors, totalsLine } from "../src/lib/landing";

describe("the sample log's totals", () => {
  it.each([
    [0, "3.0 h · 3 sectors · 1 inspection due · 0 warnings"],
    [1, "3.9 h · 4 sectors · 1 inspection due · 1 warning"],
    [2, "5.5 h · 5 sectors · 1 inspection due · 1 warning"],
    [3, "6.9 h · 6 sectors · 1 inspection due · 1 warning"],
  ])("after %d presses", (flown, line) => {
    expect(totalsLine(shownSectors(flown))).toBe(line);
  });

  it("three presses fly the three sectors and a fourth is impossible", () => {
    render(<RecordSheet />);
    const button = () => screen.getByRole("button");
    for (let i = 0; i < 3; i++) fireEvent.click(button());
    expect(screen.getByTestId("record-totals").textContent).toBe("6.9 h · 6 sectors · 1 inspection due · 1 warning");
    expect(button().textContent).toBe("Three sectors flown");
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByRole("row")).toHaveLength(7);
  });
});

describe("the questions' structured data", () => {
  it("holds exactly the questions and answers of the page, in order", () => {
    const data = JSON.parse(questionsStructuredData());
    expect(data["@context"]).toBe("https://schema.org");
    expect(data["@type"]).toBe("FAQPage");
    expect(data.mainEntity).toHaveLength(8);
    expect(data.mainEntity.map((e: { name: string; acceptedAnswer: { text: string } }) => [e.name, e.acceptedAnswer.text])).toEqual(QUESTIONS.map((x) => [x.q, x.a]));
    expect(data.mainEntity[0]).toEqual({ "@type": "Question", name: "Is it a sharing tool or a fleet manager?", acceptedAnswer: { "@type": "Answer", text: QUESTIONS[0]!.a } });
  });
});

describe("the wear scene", () => {
  it("draws its bugs at the same places on every load, from the seed 11", () => {
    const bugs = bugPlaces();
    expect(bugs).toHaveLength(72);
    expect(bugPlaces()).toEqual(bugs);
    // The first draws of the generator: 151608 / 233280, then 210985, then 69422.
    expect(bugs[0]!.x).toBeCloseTo(60 + 220 * (151608 / 233280), 9);
    expect(bugs[0]!.y).toBeCloseTo(80 + 150 * (210985 / 233280), 9);
    expect(bugs[0]!.r).toBeCloseTo(1.2 + 1.8 * (69422 / 233280), 9);
    expect(bugs.filter((_, i) => i % 2 === 1).every((b) => b.x >= 320 && b.x <= 540)).toBe(true);
    expect(bugs.every((b) => b.y >= 80 && b.y <= 230 && b.r >= 1.2 && b.r <= 3)).toBe(true);
  });

  it.each([
    [0, { level: "clean", sector: "parked", tyres: "118 of 300 landings" }],
    [1, { level: "a few bugs", sector: "sector 1 of 3", tyres: "119 of 300 landings" }],
    [2, { level: "bugs", sector: "sector 2 of 3", tyres: "120 of 300 landings" }],
    [3, { level: "a lot of bugs", sector: "sector 3 of 3", tyres: "121 of 300 landings" }],
  ])("after %d sectors", (n, texts) => {
    expect(wearTexts(n)).toEqual(texts);
  });
});

describe("a scene's hook", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });
  const svg = (length: number | null) => {
    document.body.innerHTML = '<svg><path d="M0 0 L10 0"></path><text class="t"></text></svg>';
    const el = document.querySelector("svg") as SVGSVGElement;
    const path = el.querySelector("path") as unknown as { getTotalLength?: () => number };
    if (length !== null) path.getTotalLength = () => length;
    else delete path.getTotalLength;
    return el;
  };
  const timeline = () => ({ pause: vi.fn(), resume: vi.fn(), kill: vi.fn() });

  it.each([
    ["no SVG layout", null],
    ["a path without length", 0],
  ])("leaves the first frame standing with %s", async (_n, length) => {
    const build = vi.fn();
    const load = vi.fn(async () => ({}) as never);
    runScene(svg(length), build, load)();
    await Promise.resolve();
    expect(build).not.toHaveBeenCalled();
    expect(load).not.toHaveBeenCalled();
  });

  it("pauses its timelines while the document is hidden and kills them when it leaves", async () => {
    const t = timeline();
    const stop = runScene(svg(10), () => [t], async () => ({}) as never);
    await new Promise((r) => setTimeout(r, 0));
    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(t.pause).toHaveBeenCalledTimes(1);
    hidden.mockReturnValue(false);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(t.resume).toHaveBeenCalledTimes(1);
    stop();
    expect(t.kill).toHaveBeenCalledTimes(1);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(t.resume).toHaveBeenCalledTimes(1);
  });

  it("builds nothing when the scene left before GSAP arrived", async () => {
    const build = vi.fn();
    let arrive: (g: never) => void = () => undefined;
    const stop = runScene(svg(10), build, () => new Promise((r) => (arrive = r)));
    stop();
    arrive({} as never);
    await new Promise((r) => setTimeout(r, 0));
    expect(build).not.toHaveBeenCalled();
  });

  it("starts a scene when it first comes into view, and stops what it started or the waiting", () => {
    const observers: { fire: (hit: boolean) => void; disconnect: ReturnType<typeof vi.fn> }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        disconnect = vi.fn();
        constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
          observers.push({ fire: (hit) => callback([{ isIntersecting: hit }]), disconnect: this.disconnect });
        }
        observe() {}
      },
    );
    try {
      const stopped = vi.fn();
      const start = vi.fn(() => stopped);
      const stop = whenInView(svg(10), start);
      observers[0]!.fire(false);
      expect(start).not.toHaveBeenCalled();
      observers[0]!.fire(true);
      observers[0]!.fire(true);
      expect(start).toHaveBeenCalledTimes(1);
      stop();
      expect(stopped).toHaveBeenCalledTimes(1);

      const never = vi.fn(() => stopped);
      whenInView(svg(10), never)();
      expect(observers[1]!.disconnect).toHaveBeenCalled();
      observers[1]!.fire(true);
      expect(never).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("pauses its timelines while the drawing is out of view, as while the document is hidden", () => {
    const observers: ((hit: boolean) => void)[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
          observers.push((hit) => callback([{ isIntersecting: hit }]));
        }
        observe() {}
        disconnect() {}
      },
    );
    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(false);
    try {
      const t = timeline();
      const unseen = pauseUnseen(svg(10), () => [t]);
      observers[0]!(true);
      expect(t.pause).not.toHaveBeenCalled();
      observers[0]!(false);
      expect(t.pause).toHaveBeenCalledTimes(1);
      // Shown again while still out of view: it stays paused.
      document.dispatchEvent(new Event("visibilitychange"));
      expect(t.resume).not.toHaveBeenCalled();
      observers[0]!(true);
      expect(t.resume).toHaveBeenCalledTimes(1);
      // Timelines made while the drawing is out of view start paused.
      observers[0]!(false);
      const later = timeline();
      const second = pauseUnseen(svg(10), () => [later]);
      observers[1]!(false);
      second.apply();
      expect(later.pause).toHaveBeenCalled();
      unseen.stop();
      second.stop();
      document.dispatchEvent(new Event("visibilitychange"));
      expect(t.resume).toHaveBeenCalledTimes(1);
    } finally {
      hidden.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("starts a loop once the page has loaded and is idle, unless cancelled first", () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal("requestIdleCallback", (run: () => void) => idle.push(run));
    vi.stubGlobal("cancelIdleCallback", () => undefined);
    try {
      const start = vi.fn();
      whenSettled(start);
      if (document.readyState !== "complete") window.dispatchEvent(new Event("load"));
      expect(start).not.toHaveBeenCalled();
      idle.forEach((run) => run());
      expect(start).toHaveBeenCalledTimes(1);
      const never = vi.fn();
      whenSettled(never)();
      window.dispatchEvent(new Event("load"));
      idle.forEach((run) => run());
      expect(never).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a measured route answers the points and headings along the path", () => {
    const path = { getTotalLength: () => 100, getPointAtLength: (l: number) => ({ x: 10 + l * 0.6, y: 20 + l * 0.8 }) };
    const along = measured(path as unknown as SVGPathElement);
    const mid = along(0.5);
    expect(mid.x).toBeCloseTo(40);
    expect(mid.y).toBeCloseTo(60);
    expect(mid.angle).toBeCloseTo((Math.atan2(0.8, 0.6) * 180) / Math.PI);
    expect(along(-1)).toMatchObject({ x: 10, y: 20 });
    expect(along(2).x).toBeCloseTo(70);
    expect(along(2).y).toBeCloseTo(100);
  });

  it("a measured route that turns through west keeps its headings within ±180° and turns smoothly", () => {
    // A half circle from the top, leftwards through west, to the bottom.
    const r = 100;
    const path = { getTotalLength: () => Math.PI * r, getPointAtLength: (l: number) => ({ x: -r * Math.sin(l / r), y: -r * Math.cos(l / r) }) };
    const along = measured(path as unknown as SVGPathElement);
    const headings = Array.from({ length: 101 }, (_, k) => along(k / 100).angle);
    for (const h of headings) expect(Math.abs(h)).toBeLessThanOrEqual(180);
    // At the ends the heading is the end chord's, within a degree of the tangent.
    expect(180 - Math.abs(headings[0]!)).toBeLessThan(1.5);
    expect(Math.abs(headings[100]!)).toBeLessThan(1.5);
    expect(along(0.5).angle).toBeCloseTo(90, 0);
    // From one share to the next the heading moves by a few degrees, never by a full turn.
    for (let k = 1; k < headings.length; k++) expect(Math.min(Math.abs(headings[k]! - headings[k - 1]!), 360 - Math.abs(headings[k]! - headings[k - 1]!))).toBeLessThan(5);
  });

  it("counter writes a text only when it changes", () => {
    const el = svg(120).querySelector(".t")!;
    const write = counter(el, (n) => `${Math.round(n)} kt`);
    write(160.2);
    const node = el.firstChild;
    write(159.9);
    expect(el.firstChild).toBe(node);
    write(161);
    expect(el.textContent).toBe("161 kt");
  });

  it("counter and dash write into the drawing, and bear an absent element", () => {
    const el = svg(120);
    counter(el.querySelector(".t"), (n) => `${n.toFixed(1)} h`)(13.25);
    expect(el.querySelector(".t")!.textContent).toBe("13.3 h");
    expect(() => counter(null, String)(1)).not.toThrow();
    // The markup's own pattern (which hides the stroke at first) gives way to the measured one.
    (el.querySelector("path") as SVGPathElement).style.strokeDasharray = "9999";
    expect(dash(el.querySelector("path"))).toBe(120);
    expect(el.querySelector("path")!.getAttribute("stroke-dasharray")).toBe("120 120");
    expect((el.querySelector("path") as SVGPathElement).style.strokeDasharray).toBe("");
    expect(dash(null)).toBe(0);
  });
});
