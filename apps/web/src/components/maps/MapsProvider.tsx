// The maps' key and map id from the platform's client settings, handed to every map frame. This
// module loads nothing of Google's: the map library comes with the pages that draw a map. The
// settings are asked once, by the first frame that needs them, and then stand for the visit (their
// answer never goes stale), so a page without a map asks nothing more of the platform.
import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { queries } from "../../api";

export interface Maps {
  key: string;
  mapId: string;
}

/** Undefined while the settings are on their way; null without a key; else the key and map id. */
export type MapsState = Maps | null | undefined;

/** The place of the maps' settings in the providers: they live in the one query cache. */
export function MapsProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function useMaps(): MapsState {
  const config = useQuery(queries.config());
  if (config.isError) return null;
  if (config.data === undefined) return undefined;
  return config.data.maps ? { key: config.data.maps.key, mapId: config.data.maps.map_id } : null;
}
