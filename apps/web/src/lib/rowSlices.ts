// Long tables draw their rows in slices: the first slice at once, one more slice per task after,
// so that fifty or a hundred rows never hold the page in one long task.
import { startTransition, useEffect, useState } from "react";

export const SLICE = 20;

/**
 * How many of `total` rows are drawn. `list` names the rows shown (a page, a filter): another list
 * starts again from the first slice, rather than draw all its rows in one task because the last
 * list had reached them.
 */
export function useRowsInSlices(total: number, list = ""): number {
  const [state, setState] = useState({ list, drawn: SLICE });
  const drawn = state.list === list ? state.drawn : SLICE;
  useEffect(() => {
    if (drawn >= total) return;
    const next = setTimeout(() => startTransition(() => setState({ list, drawn: drawn + SLICE })), 0);
    return () => clearTimeout(next);
  }, [drawn, total, list]);
  return Math.min(drawn, total);
}
