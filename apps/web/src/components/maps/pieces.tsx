// The pieces drawn on a map: lines, coloured trails, the view's moves and the altitude legend.
// Each acts on its frame's map and draws nothing before the map (or Google's script) exists.
import { useEffect, useRef } from "react";
import { ALTITUDE_BANDS, closeZoom, colourRuns, GROUND_COLOUR, inView, singlePointZoom, type LatLon, type TrackPoint } from "../../lib/maps";
import { googleMaps, toLatLng, useFrameMap } from "./context";

export function FitBounds({ points, fitKey, maxZoom = 9, padding = 40 }: { points: readonly LatLon[]; fitKey: string; maxZoom?: number; padding?: number }) {
  const map = useFrameMap();
  const latest = useRef(points);
  latest.current = points;
  useEffect(() => {
    const maps = googleMaps();
    const pts = latest.current;
    if (!map || !maps || pts.length === 0) return;
    if (pts.length === 1) {
      map.setCenter(toLatLng(pts[0]!));
      map.setZoom(singlePointZoom(maxZoom));
      return;
    }
    const bounds = new maps.LatLngBounds();
    for (const p of pts) bounds.extend(toLatLng(p));
    map.fitBounds(bounds, padding);
    const idle = maps.event.addListenerOnce(map, "idle", () => {
      const zoom = map.getZoom();
      if (zoom !== undefined && zoom > maxZoom) map.setZoom(maxZoom);
    });
    return () => idle.remove();
  }, [map, fitKey, maxZoom, padding]);
  return null;
}

export function PanTo({ at, keepInView = false }: { at: LatLon | null; keepInView?: boolean }) {
  const map = useFrameMap();
  const lat = at?.lat;
  const lon = at?.lon;
  useEffect(() => {
    if (!map || !googleMaps() || lat === undefined || lon === undefined) return;
    if (keepInView) {
      const bounds = map.getBounds();
      if (bounds) {
        const sw = bounds.getSouthWest();
        const ne = bounds.getNorthEast();
        if (inView({ lat, lon }, { lat: sw.lat(), lon: sw.lng() }, { lat: ne.lat(), lon: ne.lng() })) return;
      }
    }
    map.panTo({ lat, lng: lon });
  }, [map, lat, lon, keepInView]);
  return null;
}

/** Pans to a point and raises the zoom to the close one when below it. */
export function bringClose(map: google.maps.Map, at: LatLon): void {
  map.panTo(toLatLng(at));
  const zoom = map.getZoom() ?? 0;
  if (closeZoom(zoom) !== zoom) map.setZoom(closeZoom(zoom));
}

export function Line({ points, color, weight = 2, opacity = 0.9, dashed = false, casing = true }: {
  points: readonly LatLon[];
  color: string;
  weight?: number;
  opacity?: number;
  dashed?: boolean;
  casing?: boolean;
}) {
  const map = useFrameMap();
  const lines = useRef<{ line: google.maps.Polyline; casing: google.maps.Polyline } | null>(null);
  useEffect(() => {
    const maps = googleMaps();
    if (!map || !maps) return;
    const made = { casing: new maps.Polyline({ map, zIndex: 1, clickable: false }), line: new maps.Polyline({ map, zIndex: 2, clickable: false }) };
    lines.current = made;
    return () => {
      made.line.setMap(null);
      made.casing.setMap(null);
      lines.current = null;
    };
  }, [map]);
  useEffect(() => {
    const made = lines.current;
    if (!made) return;
    const path = points.map(toLatLng);
    made.line.setOptions({
      path, strokeColor: color, strokeWeight: weight,
      strokeOpacity: dashed ? 0 : opacity,
      icons: dashed
        ? [{ icon: { path: "M 0,-1 0,1", strokeColor: color, strokeOpacity: opacity, scale: weight }, offset: "0", repeat: "14px" }]
        : [],
    });
    made.casing.setOptions({ path, strokeColor: "#0b1220", strokeWeight: weight + 3, strokeOpacity: casing && !dashed ? 0.55 : 0 });
  }, [map, points, color, weight, opacity, dashed, casing]);
  return null;
}

export function ColourTrail({ points, weight = 2.5, opacity = 0.95 }: { points: readonly TrackPoint[]; weight?: number; opacity?: number }) {
  const runs = colourRuns(points);
  return (
    <>
      {runs.map((run, k) => (
        <Line key={k} points={run.points} color={run.colour} weight={weight} opacity={opacity} />
      ))}
    </>
  );
}

export function AltitudeLegend() {
  const items = [{ colour: GROUND_COLOUR, label: "ground" }, ...ALTITUDE_BANDS];
  return (
    <div
      role="group"
      aria-label="The track's colours by altitude"
      className="pointer-events-none absolute bottom-2.5 left-2.5 flex max-w-[90%] flex-wrap gap-x-2 gap-y-0.5 rounded px-2 py-1 text-[10px] text-white"
      style={{ background: "rgba(11, 18, 32, 0.82)" }}
    >
      {items.map((b) => (
        <span key={b.label} className="inline-flex items-center gap-1">
          <span className="inline-block h-2 w-2 rounded-sm" style={{ background: b.colour }} aria-hidden="true" />
          {b.label}
        </span>
      ))}
    </div>
  );
}
