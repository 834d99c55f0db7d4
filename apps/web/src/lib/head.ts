// Each page's title, description and search-engine rules.
import { useEffect } from "react";
import { trimPath } from "./visitor";

export const SITE_URL: string = (import.meta.env.VITE_SITE_URL as string | undefined) ?? "https://corvane.app";
export const SITE_TITLE = "Corvane: shared aircraft and fleet management for X-Plane 12";
export const SITE_DESCRIPTION =
  "Several pilots, one aircraft, one logbook. Book it, fly it in X-Plane 12, return it as it is; the platform keeps the hours, the landings, the wear and the live map.";

export interface PageHead {
  title: string;
  description: string;
  canonical: string | null;
  robots: string;
}

export const PUBLIC_PAGES: Record<string, { title: string; description: string }> = {
  "/": { title: SITE_TITLE, description: SITE_DESCRIPTION },
  "/guide": {
    title: "Getting started with Corvane",
    description:
      "Install the app and the plugin, sign in with Discord, and book your first shared aircraft in X-Plane 12. Three parts, installed once.",
  },
  "/privacy": {
    title: "How your data is kept at Corvane",
    description:
      "Plain words on what Corvane keeps of you and of the aircraft you fly, who sees it, and how to take it away.",
  },
};

export function pageHead(path: string, signedIn: boolean): PageHead {
  const p = trimPath(path);
  const page = Object.hasOwn(PUBLIC_PAGES, p) ? PUBLIC_PAGES[p] : undefined;
  if (!page || signedIn) {
    return {
      title: page?.title ?? "Corvane",
      description: page?.description ?? SITE_DESCRIPTION,
      canonical: null,
      robots: "noindex, nofollow",
    };
  }
  return {
    title: page.title,
    description: page.description,
    canonical: `${SITE_URL}${p === "/" ? "/" : p}`,
    robots: "index, follow, max-image-preview:large",
  };
}

function meta(doc: Document, attr: "name" | "property", key: string, content: string): void {
  let el = doc.head.querySelector<HTMLMetaElement>(`meta[${attr}="${key}"]`);
  if (!el) {
    el = doc.createElement("meta");
    el.setAttribute(attr, key);
    doc.head.appendChild(el);
  }
  el.setAttribute("content", content);
}

export function applyHead(doc: Document, head: PageHead): void {
  doc.title = head.title;
  meta(doc, "name", "description", head.description);
  meta(doc, "name", "robots", head.robots);
  meta(doc, "property", "og:title", head.title);
  meta(doc, "property", "og:description", head.description);
  meta(doc, "property", "og:url", head.canonical ?? `${SITE_URL}/`);
  let link = doc.head.querySelector<HTMLLinkElement>('link[rel="canonical"]');
  if (head.canonical === null) {
    link?.remove();
    return;
  }
  if (!link) {
    link = doc.createElement("link");
    link.rel = "canonical";
    doc.head.appendChild(link);
  }
  link.href = head.canonical;
}

export function usePageHead(path: string, signedIn: boolean, pending: boolean): void {
  useEffect(() => {
    if (!pending) applyHead(document, pageHead(path, signedIn));
  }, [path, signedIn, pending]);
}
