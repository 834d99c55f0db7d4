// A scrolling list that keeps its newest line in view as lines come, unless the reader has
// scrolled up to read an older one; scrolling back down to the end follows again.
import { useCallback, useLayoutEffect, useRef } from "react";

// How close to the end (in pixels) still counts as at the end: a fraction of a line.
const SLACK_PX = 8;

/** Whether a box scrolled to `scrollTop` shows its last pixels. */
export function atEnd(box: { scrollTop: number; scrollHeight: number; clientHeight: number }): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= SLACK_PX;
}

/**
 * The box's ref and scroll handler. `newest` names the newest line (its running number, not the
 * count of lines shown: a list capped at its length still moves on).
 */
export function useFollowEnd<T extends HTMLElement>(newest: number) {
  const ref = useRef<T>(null);
  const following = useRef(true);
  const onScroll = useCallback(() => {
    if (ref.current) following.current = atEnd(ref.current);
  }, []);
  useLayoutEffect(() => {
    const box = ref.current;
    if (box && following.current) box.scrollTop = box.scrollHeight;
  }, [newest]);
  return { ref, onScroll };
}
