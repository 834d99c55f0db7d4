// The public pages the build prerenders, which a visitor's browser hydrates.
export const PUBLIC_PATHS = ["/", "/guide", "/privacy"];
