import { useEffect, useState, type RefObject } from "react";

/** How long to wait for the browser's report of the marked text before going on without it. */
export const PRESENTED_WAIT_MS = 500;

const supportsElementTiming = () =>
  typeof PerformanceObserver !== "undefined" && (PerformanceObserver.supportedEntryTypes ?? []).includes("element");

/**
 * True once the text in `ref`'s element (marked with an `elementtiming` attribute) has been
 * presented on the screen, as the browser reports it; where the browser does not report it, once the frame that drew it has been
 * painted; and at the latest `PRESENTED_WAIT_MS` after that frame (text out of view is never
 * reported). A frame is painted some time before it shows: a task started on the paint alone can
 * finish before what was painted is seen.
 */
export function usePresented(ref: RefObject<Element | null>): boolean {
  const [presented, setPresented] = useState(false);
  useEffect(() => {
    let done = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let observer: PerformanceObserver | undefined;
    const finish = () => {
      if (done) return;
      done = true;
      observer?.disconnect();
      clearTimeout(timer);
      setPresented(true);
    };
    const watch = supportsElementTiming();
    if (watch) {
      observer = new PerformanceObserver((list) => {
        if (list.getEntries().some((e) => ref.current !== null && (e as PerformanceEntry & { element?: Element | null }).element === ref.current)) finish();
      });
      observer.observe({ type: "element", buffered: true });
    }
    const frame = requestAnimationFrame(() => (timer = setTimeout(finish, watch ? PRESENTED_WAIT_MS : 0)));
    return () => {
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      observer?.disconnect();
    };
  }, [ref]);
  return presented;
}

/** True from the task after the frame that first painted the caller. */
export function useAfterPaint(): boolean {
  const [after, setAfter] = useState(false);
  useEffect(() => {
    if (after) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => setAfter(true), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [after]);
  return after;
}
