// Links that come from the platform's texts (a notification's link) are followed only inside this
// site: a path of its own, never another host or a script address.

/** The link as a path of this site, or null when it could lead anywhere else. */
export function sameSitePath(link: string | null | undefined): string | null {
  if (typeof link !== "string" || !link.startsWith("/")) return null;
  // "//host" and "/\host" name another host; a backslash or a control character anywhere may be
  // read as a separator or dropped by the browser's address parser.
  if (link[1] === "/" || /[\\\u0000-\u001f\u007f]/.test(link)) return null;
  const base = "https://site.invalid";
  let url: URL;
  try {
    url = new URL(link, base);
  } catch {
    return null;
  }
  return url.origin === base ? `${url.pathname}${url.search}${url.hash}` : null;
}
