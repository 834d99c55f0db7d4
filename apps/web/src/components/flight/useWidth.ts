import { useLayoutEffect, useRef, useState } from "react";

/**
 * The rendered width of a box in whole pixels, at least 240, followed as the box resizes; null
 * until the box is first measured, so that nothing costly is drawn for a width the box does not
 * have. The first measure comes with the browser's own layout of the frame that shows the box (a
 * resize observer's first report), not by forcing one in the task that put the box there, so the
 * drawing for that width runs in a task of its own.
 */
export function useWidth<T extends HTMLElement>() {
  const ref = useRef<T | null>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(Math.max(240, Math.round(el.getBoundingClientRect().width)));
    if (typeof ResizeObserver === "undefined") {
      measure();
      return;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width] as const;
}
