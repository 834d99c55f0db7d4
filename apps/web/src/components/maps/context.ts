// The map a piece draws on: set by the frame once Google's map exists, null before (and without
// Google's script), so every piece draws nothing until then.
import { createContext, useContext } from "react";

export const MapContext = createContext<google.maps.Map | null>(null);

export function useFrameMap(): google.maps.Map | null {
  return useContext(MapContext);
}

/** Google's map library when its script is loaded, else null. */
export function googleMaps(): typeof google.maps | null {
  const g = (globalThis as { google?: { maps?: typeof google.maps } }).google;
  return g?.maps?.Polyline ? g.maps : null;
}

export const toLatLng = (p: { lat: number; lon: number }) => ({ lat: p.lat, lng: p.lon });
