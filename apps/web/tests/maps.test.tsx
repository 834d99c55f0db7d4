// The map pieces against a small stand-in of Google's map library.
import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ReactNode } from "react";
import { MapContext } from "../src/components/maps/context";
import { useVeil } from "../src/components/maps/MapFrame";
import { bringClose, ColourTrail, FitBounds, Line, PanTo } from "../src/components/maps/pieces";

type Options = Record<string, unknown>;

class Overlay {
  static made: Overlay[] = [];
  options: Options;
  map: unknown;
  constructor(options: Options) {
    this.options = { ...options };
    this.map = options.map;
    Overlay.made.push(this);
  }
  setOptions(options: Options) {
    this.options = { ...this.options, ...options };
  }
  setMap(map: unknown) {
    this.map = map;
  }
}

class Bounds {
  points: { lat: number; lng: number }[] = [];
  extend(p: { lat: number; lng: number }) {
    this.points.push(p);
  }
}

function stubMap(view = { south: -10, west: -10, north: 10, east: 10 }) {
  const idle: (() => void)[] = [];
  const calls: [string, unknown][] = [];
  let zoom = 5;
  const map = {
    calls,
    idle,
    setCenter: (c: unknown) => calls.push(["setCenter", c]),
    setZoom: (z: number) => {
      zoom = z;
      calls.push(["setZoom", z]);
    },
    getZoom: () => zoom,
    fitBounds: (b: Bounds, padding: number) => calls.push(["fitBounds", { points: b.points.length, padding }]),
    panTo: (p: unknown) => calls.push(["panTo", p]),
    getBounds: () => ({
      getSouthWest: () => ({ lat: () => view.south, lng: () => view.west }),
      getNorthEast: () => ({ lat: () => view.north, lng: () => view.east }),
    }),
    zoomTo(z: number) {
      zoom = z;
    },
  };
  return map;
}

const g = globalThis as { google?: unknown };
beforeEach(() => {
  Overlay.made = [];
  g.google = {
    maps: {
      Polyline: Overlay,
      Polygon: Overlay,
      LatLngBounds: Bounds,
      event: {
        addListenerOnce: (map: ReturnType<typeof stubMap>, _: string, handler: () => void) => {
          map.idle.push(handler);
          return { remove: () => map.idle.splice(map.idle.indexOf(handler), 1) };
        },
      },
    },
  };
});
afterEach(() => {
  cleanup();
  delete g.google;
});

function onMap(map: ReturnType<typeof stubMap> | null, children: ReactNode) {
  return <MapContext.Provider value={map as never}>{children}</MapContext.Provider>;
}

const P = (lat: number, lon: number) => ({ lat, lon });

describe("Line", () => {
  it("draws the line over its casing, changes both in place and removes them with the piece", () => {
    const map = stubMap();
    const view = render(onMap(map, <Line points={[P(0, 0), P(1, 1)]} color="#123456" />));
    expect(Overlay.made.map((o) => o.options.zIndex)).toEqual([1, 2]);
    const [casing, line] = Overlay.made;
    expect(line!.options).toMatchObject({ strokeColor: "#123456", strokeWeight: 2, strokeOpacity: 0.9, path: [{ lat: 0, lng: 0 }, { lat: 1, lng: 1 }] });
    expect(casing!.options).toMatchObject({ strokeColor: "#0b1220", strokeWeight: 5, strokeOpacity: 0.55 });
    view.rerender(onMap(map, <Line points={[P(0, 0), P(2, 2)]} color="#123456" dashed />));
    expect(Overlay.made.length).toBe(2);
    expect(line!.options.strokeOpacity).toBe(0);
    expect(line!.options.icons).toEqual([{ icon: { path: "M 0,-1 0,1", strokeColor: "#123456", strokeOpacity: 0.9, scale: 2 }, offset: "0", repeat: "14px" }]);
    expect(casing!.options.strokeOpacity).toBe(0);
    view.unmount();
    expect(Overlay.made.map((o) => o.map)).toEqual([null, null]);
  });

  it("draws nothing before the map exists or without Google's script", () => {
    render(onMap(null, <Line points={[P(0, 0), P(1, 1)]} color="#000" />));
    delete g.google;
    render(onMap(stubMap(), <Line points={[P(0, 0), P(1, 1)]} color="#000" />));
    expect(Overlay.made).toEqual([]);
  });
});

describe("ColourTrail", () => {
  it("one line with its casing per colour run; a single point draws none", () => {
    const points = [1500, 1800, 2500, 2600].map((alt, i) => ({ lat: i, lon: 0, alt_ft: alt, on_ground: false }));
    render(onMap(stubMap(), <ColourTrail points={points} />));
    const lines = Overlay.made.filter((o) => o.options.zIndex === 2);
    expect(lines.map((l) => [l.options.strokeColor, (l.options.path as unknown[]).length])).toEqual([["#e8c547", 2], ["#a4d65e", 3]]);
    Overlay.made = [];
    render(onMap(stubMap(), <ColourTrail points={points.slice(0, 1)} />));
    expect(Overlay.made).toEqual([]);
  });
});

describe("FitBounds", () => {
  it.each([[12, 8], [6, 6]])("one point with a largest zoom of %d is centred at zoom %d", (maxZoom, zoom) => {
    const map = stubMap();
    render(onMap(map, <FitBounds points={[P(1, 2)]} fitKey="a" maxZoom={maxZoom} />));
    expect(map.calls).toEqual([["setCenter", { lat: 1, lng: 2 }], ["setZoom", zoom]]);
  });

  it("several points are fitted with the padding, the zoom lowered once the map is idle, and moves of the points refit nothing", () => {
    const map = stubMap();
    const view = render(onMap(map, <FitBounds points={[P(0, 0), P(0.001, 0.001)]} fitKey="a" />));
    expect(map.calls).toEqual([["fitBounds", { points: 2, padding: 40 }]]);
    map.zoomTo(17);
    map.idle.forEach((h) => h());
    expect(map.calls.at(-1)).toEqual(["setZoom", 9]);
    view.rerender(onMap(map, <FitBounds points={[P(5, 5), P(6, 6)]} fitKey="a" />));
    expect(map.calls.length).toBe(2);
    view.rerender(onMap(map, <FitBounds points={[P(5, 5), P(6, 6)]} fitKey="b" />));
    expect(map.calls.at(-1)).toEqual(["fitBounds", { points: 2, padding: 40 }]);
  });
});

describe("PanTo and bringClose", () => {
  it("keeping in view pans only when the point leaves the view", () => {
    const map = stubMap();
    const view = render(onMap(map, <PanTo at={P(1, 1)} keepInView />));
    expect(map.calls).toEqual([]);
    view.rerender(onMap(map, <PanTo at={P(20, 1)} keepInView />));
    expect(map.calls).toEqual([["panTo", { lat: 20, lng: 1 }]]);
    view.rerender(onMap(map, <PanTo at={null} keepInView />));
    expect(map.calls.length).toBe(1);
  });

  it.each([[11, [["panTo", { lat: 1, lng: 2 }]]], [5, [["panTo", { lat: 1, lng: 2 }], ["setZoom", 9]]]])("at zoom %d", (zoom, calls) => {
    const map = stubMap();
    map.zoomTo(zoom as number);
    bringClose(map as never, P(1, 2));
    expect(map.calls).toEqual(calls);
  });
});

describe("the veil", () => {
  function Veil({ map, dark }: { map: unknown; dark: boolean }) {
    useVeil(map as never, dark);
    return null;
  }
  it("covers the world under every overlay, and is replaced when the palette changes", () => {
    const map = stubMap();
    const view = render(<Veil map={map} dark={false} />);
    expect(Overlay.made[0]!.options).toMatchObject({ fillColor: "#0b1220", fillOpacity: 0.14, zIndex: 0, clickable: false, strokeOpacity: 0 });
    expect((Overlay.made[0]!.options.paths as unknown[]).length).toBe(6);
    view.rerender(<Veil map={map} dark />);
    expect(Overlay.made[0]!.map).toBe(null);
    expect(Overlay.made[1]!.options).toMatchObject({ fillColor: "#000000", fillOpacity: 0.3 });
  });
});
