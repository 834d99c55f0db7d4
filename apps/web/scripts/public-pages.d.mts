export const PUBLIC_PATHS: string[];
