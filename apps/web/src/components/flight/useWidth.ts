import { useLayoutEffect, useRef, useState } from "react";

/**
 * The rendered width of a box in whole pixels, at least 240, followed as the box resizes; null
 * until the box is first measured (before the first paint), so that nothing costly is drawn for a
 * width the box does not have.
 */
export function useWidth<T extends HTMLElement>() {
  const ref = useRef<T | null>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(Math.max(240, Math.round(el.getBoundingClientRect().width)));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width] as const;
}
