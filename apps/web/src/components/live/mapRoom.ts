// The room of a map of pins, the same while its code loads and once it is drawn.
export const MAP_HEIGHTS = { "20rem": "h-[20rem]", "24rem": "h-[24rem]" } as const;
export type MapHeight = keyof typeof MAP_HEIGHTS;

export const mapBox = (height: MapHeight) => `relative w-full overflow-hidden rounded-lg ${MAP_HEIGHTS[height]}`;
