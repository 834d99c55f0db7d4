// Focus for the pages' dialogs: it moves into the dialog when it opens, Tab and Shift+Tab go round
// inside it, Escape closes it, and closing gives the focus back to what opened it.
import { useEffect, useRef, type RefObject } from "react";

const TABBABLE = [
  "a[href]", "button:not([disabled])", "input:not([disabled]):not([type=hidden])", "select:not([disabled])",
  "textarea:not([disabled])", "[tabindex]:not([tabindex='-1'])",
].join(",");

// A radio group is one stop: its checked button, or its first one while none is checked.
function radioStop(el: HTMLElement, root: HTMLElement): boolean {
  if (!(el instanceof HTMLInputElement) || el.type !== "radio" || el.name === "") return true;
  const group = Array.from(root.querySelectorAll<HTMLInputElement>("input[type=radio]")).filter((r) => r.name === el.name && !r.disabled);
  const checked = group.find((r) => r.checked);
  return checked ? checked === el : group[0] === el;
}

/** The elements of `root` that Tab stops at, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.closest("[hidden], [inert]") && radioStop(el, root),
  );
}

// The open dialogs, the newest last: keys go to the newest alone.
const open: HTMLElement[] = [];

export interface DialogOptions {
  /** Closes the dialog (Escape). */
  onClose: () => void;
  /** Where the focus goes back to when what opened the dialog is no longer on the page. */
  returnTo?: RefObject<HTMLElement | null>;
  /** A new value moves the focus to the dialog's first control again (a dialog with steps). */
  step?: unknown;
}

function focusFirst(root: HTMLElement) {
  (tabbables(root)[0] ?? root).focus();
}

/** Manages the focus of the dialog element `ref` while it is mounted; give it tabIndex={-1}. */
export function useDialog(ref: RefObject<HTMLElement | null>, { onClose, returnTo, step }: DialogOptions): void {
  const close = useRef(onClose);
  close.current = onClose;
  const back = useRef(returnTo);
  back.current = returnTo;
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    const from = document.activeElement;
    const opener = from instanceof HTMLElement && from !== document.body && !root.contains(from) ? from : null;
    open.push(root);
    focusFirst(root);
    const onKey = (event: KeyboardEvent) => {
      if (open[open.length - 1] !== root || event.defaultPrevented) return;
      if (event.key === "Escape") {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== "Tab") return;
      // Inside, the browser moves the focus; only at the edges (or from outside) it goes round.
      const list = tabbables(root);
      const active = document.activeElement;
      const inside = active instanceof HTMLElement && active !== root && root.contains(active);
      if (list.length === 0) {
        event.preventDefault();
        root.focus();
      } else if (!inside) {
        event.preventDefault();
        (event.shiftKey ? list[list.length - 1]! : list[0]!).focus();
      } else if (event.shiftKey && active === list[0]) {
        event.preventDefault();
        list[list.length - 1]!.focus();
      } else if (!event.shiftKey && active === list[list.length - 1]) {
        event.preventDefault();
        list[0]!.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      const index = open.lastIndexOf(root);
      if (index >= 0) open.splice(index, 1);
      // Only a focus that was in the dialog (or went with it) is given back; a click elsewhere keeps its own.
      const active = document.activeElement;
      if (active && active !== document.body && !root.contains(active)) return;
      const target = opener?.isConnected ? opener : (back.current?.current ?? null);
      target?.focus();
    };
  }, [ref]);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (ref.current) focusFirst(ref.current);
  }, [ref, step]);
}
