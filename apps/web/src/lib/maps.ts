// The rules of the maps that need no map: the colours of a track by altitude, its runs of one
// colour, and the view's moves that are plain arithmetic.

export interface LatLon {
  lat: number;
  lon: number;
}

export interface TrackPoint extends LatLon {
  alt_ft: number;
  on_ground: boolean;
}

export const ALTITUDE_BANDS: readonly { below: number; colour: string; label: string }[] = [
  { below: 2000, colour: "#e8c547", label: "under 2,000 ft" },
  { below: 5000, colour: "#a4d65e", label: "under 5,000" },
  { below: 10000, colour: "#3fcb84", label: "under 10,000" },
  { below: 20000, colour: "#2fb5d0", label: "under 20,000" },
  { below: 30000, colour: "#1d6ff2", label: "under 30,000" },
  { below: Infinity, colour: "#8e5cf0", label: "30,000 and above" },
];

export const GROUND_COLOUR = "#8d97a8";
export const CLOSE_ZOOM = 9;

export function altitudeColour(altFt: number, onGround: boolean): string {
  if (onGround) return GROUND_COLOUR;
  return (ALTITUDE_BANDS.find((b) => altFt < b.below) ?? ALTITUDE_BANDS[ALTITUDE_BANDS.length - 1]!).colour;
}

export interface ColourRun {
  colour: string;
  points: LatLon[];
}

/** The points in runs of one colour; each run starts at the last point of the one before. */
export function colourRuns(points: readonly TrackPoint[]): ColourRun[] {
  const runs: ColourRun[] = [];
  for (const p of points) {
    const colour = altitudeColour(p.alt_ft, p.on_ground);
    const at = { lat: p.lat, lon: p.lon };
    const current = runs[runs.length - 1];
    if (current && current.colour === colour) current.points.push(at);
    else runs.push({ colour, points: current ? [current.points[current.points.length - 1]!, at] : [at] });
  }
  return runs.filter((r) => r.points.length >= 2);
}

/** The zoom a fit to a single point takes. */
export function singlePointZoom(maxZoom: number): number {
  return Math.min(maxZoom, 8);
}

/** The zoom after bringing the map close: CLOSE_ZOOM, or the closer zoom it already had. */
export function closeZoom(zoom: number): number {
  return Math.max(zoom, CLOSE_ZOOM);
}

/** Whether a point lies inside a view's bounds (south-west, north-east), across the date line too. */
export function inView(at: LatLon, sw: LatLon, ne: LatLon): boolean {
  if (at.lat < sw.lat || at.lat > ne.lat) return false;
  return sw.lon <= ne.lon ? at.lon >= sw.lon && at.lon <= ne.lon : at.lon >= sw.lon || at.lon <= ne.lon;
}
