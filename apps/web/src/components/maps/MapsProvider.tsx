// The maps' key and map id from the platform's client settings, handed to every map frame. This
// module loads nothing of Google's: the map library comes with the pages that draw a map.
import { useQuery } from "@tanstack/react-query";
import { createContext, useContext, type ReactNode } from "react";
import { queries } from "../../api";

export interface Maps {
  key: string;
  mapId: string;
}

/** Undefined while the settings are on their way; null without a key; else the key and map id. */
export type MapsState = Maps | null | undefined;

const MapsContext = createContext<MapsState>(undefined);

export function MapsProvider({ children }: { children: ReactNode }) {
  const config = useQuery(queries.config());
  let state: MapsState;
  if (config.isError) state = null;
  else if (config.data === undefined) state = undefined;
  else state = config.data.maps ? { key: config.data.maps.key, mapId: config.data.maps.map_id } : null;
  return <MapsContext.Provider value={state}>{children}</MapsContext.Provider>;
}

export function useMaps(): MapsState {
  return useContext(MapsContext);
}
