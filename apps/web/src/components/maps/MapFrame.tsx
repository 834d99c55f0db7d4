// One map with the pages' look and controls, on Google Maps through vis.gl.
import { APIProvider, ColorScheme, Map, useMap } from "@vis.gl/react-google-maps";
import { useEffect, type ReactNode } from "react";
import { useResolvedTheme } from "../../lib/theme";
import { googleMaps, MapContext, toLatLng } from "./context";
import { useMaps } from "./MapsProvider";

export const MAP_OFF = "The map is off on this platform: its Google Maps key is not set. The aircraft and their places are listed all the same.";

const WORLD = [
  { lat: 85, lng: -180 }, { lat: 85, lng: 0 }, { lat: 85, lng: 180 },
  { lat: -85, lng: 180 }, { lat: -85, lng: 0 }, { lat: -85, lng: -180 },
];

/** The veil under every overlay: dims Google's base a little so the pieces keep their colour. */
export function useVeil(map: google.maps.Map | null, dark: boolean): void {
  useEffect(() => {
    const maps = googleMaps();
    if (!map || !maps) return;
    const veil = new maps.Polygon({
      map, paths: WORLD, strokeOpacity: 0, strokeWeight: 0, clickable: false, zIndex: 0,
      fillColor: dark ? "#000000" : "#0b1220", fillOpacity: dark ? 0.3 : 0.14,
    });
    return () => veil.setMap(null);
  }, [map, dark]);
}

function Inside({ dark, children }: { dark: boolean; children: ReactNode }) {
  const map = useMap();
  useVeil(map, dark);
  return <MapContext.Provider value={map}>{children}</MapContext.Provider>;
}

export function MapFrame({ className, center, zoom, scale = false, children }: {
  className: string;
  center: { lat: number; lon: number };
  zoom: number;
  scale?: boolean;
  children?: ReactNode;
}) {
  const maps = useMaps();
  const dark = useResolvedTheme() === "dark";
  if (maps === undefined) return <div className={`${className} bg-paper-3`} data-testid="map-waiting" />;
  if (maps === null) {
    return (
      <div className={`${className} grid place-items-center bg-paper-3 p-4 text-center text-sm muted`} data-testid="map-off">
        {MAP_OFF}
      </div>
    );
  }
  return (
    <div className={className}>
      <APIProvider apiKey={maps.key} version="weekly">
        <Map
          key={dark ? "dark" : "light"}
          mapId={maps.mapId}
          colorScheme={dark ? ColorScheme.DARK : ColorScheme.LIGHT}
          defaultCenter={toLatLng(center)}
          defaultZoom={zoom}
          gestureHandling="cooperative"
          streetViewControl={false}
          mapTypeControl
          fullscreenControl
          zoomControl
          scaleControl={scale}
          clickableIcons={false}
          style={{ width: "100%", height: "100%" }}
        >
          <Inside dark={dark}>{children}</Inside>
        </Map>
      </APIProvider>
    </div>
  );
}
