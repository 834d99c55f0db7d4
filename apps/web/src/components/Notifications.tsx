// The notifications drawer, opened by the bell: the unread items, each read by a click.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import type { Feed } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { useNow } from "../lib/clock";
import { formatRelative } from "../lib/format";
import { sameSitePath } from "../lib/links";
import { ErrorNote } from "./ErrorNote";

let open = false;
const listeners = new Set<() => void>();
function setOpen(next: boolean) {
  if (open === next) return;
  open = next;
  listeners.forEach((l) => l());
}
export const openNotifications = () => setOpen(true);
export const closeNotifications = () => setOpen(false);
export const toggleNotifications = () => setOpen(!open);
export function useNotificationsOpen(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => open,
    () => false,
  );
}

function markRead(feed: Feed | undefined, id: string | "all", now: string): Feed | undefined {
  if (!feed) return feed;
  let lowered = 0;
  const items = feed.items.map((n) => {
    if (n.read_at !== null || (id !== "all" && n.id !== id)) return n;
    lowered += 1;
    return { ...n, read_at: now };
  });
  return { items, unread: id === "all" ? 0 : Math.max(0, feed.unread - lowered) };
}

export function NotificationsDrawer() {
  const isOpen = useNotificationsOpen();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const feed = useQuery(queries.notifications());
  const panel = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  // The times of the notices run only while the drawer shows them.
  const now = useNow(1000, isOpen);
  const key = queries.notifications().queryKey;
  const mark = useMutation({
    mutationFn: async (id: string) => unwrap(await api.POST("/api/v1/me/notifications/{id}:read", { params: { path: { id } } })),
    onMutate: async (id) => {
      await queryClient.cancelQueries({ queryKey: key });
      queryClient.setQueryData(key, (old: Feed | undefined) => markRead(old, id, new Date().toISOString()));
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: key }),
  });
  useLayoutEffect(() => {
    if (!isOpen) return;
    const place = () => {
      const bar = document.querySelector("[data-work-bar]");
      setTop(Math.max(0, Math.round(bar?.getBoundingClientRect().bottom ?? 0)));
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [isOpen]);
  useEffect(() => {
    if (!isOpen) return;
    const before = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && closeNotifications();
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      before?.focus?.();
    };
  }, [isOpen]);
  if (!isOpen) return null;
  const unread = (feed.data?.items ?? []).filter((n) => n.read_at === null);
  return (
    <div className="drawer-root" style={{ top }} data-testid="notifications">
      <button type="button" className="drawer-scrim" aria-label="Close the notifications" onClick={closeNotifications} />
      <div className="drawer" role="dialog" aria-modal="true" aria-label="Notifications" tabIndex={-1} ref={panel}>
        <div className="drawer-head gap-3">
          <h2 className="font-semibold">Notifications</h2>
          <span className="text-sm muted">{unread.length === 0 ? "nothing new" : `${unread.length} new`}</span>
          {unread.length > 0 && (
            <button type="button" className="btn btn-sm ml-auto" disabled={mark.isPending} onClick={() => mark.mutate("all")}>
              Mark all as read
            </button>
          )}
          <button type="button" className={unread.length > 0 ? "iconbtn" : "iconbtn ml-auto"} title="Close" aria-label="Close the notifications" onClick={closeNotifications}>
            ×
          </button>
        </div>
        <ErrorNote error={feed.error ?? mark.error} className="m-3" />
        <div className="drawer-list">
          {unread.length === 0 ? (
            <p className="p-4 text-sm muted">
              Nothing new. Requests, bookings, returns and held returns on your airframes land here; the ones you read stay on the Fleet's Activity list.
            </p>
          ) : (
            unread.map((n) => {
              // Only a path of this site is followed.
              const link = sameSitePath(n.link);
              return (
                <button
                  key={n.id}
                  type="button"
                  className="drawer-item w-full text-left"
                  aria-label={`${n.title}. ${link ? "Open the page" : "Mark as read"}`}
                  onClick={() => {
                    mark.mutate(n.id);
                    if (link) {
                      closeNotifications();
                      void navigate({ href: link });
                    }
                  }}
                >
                  <span className="flex justify-between gap-3">
                    <strong>{n.title}</strong>
                    <span className="text-xs muted whitespace-nowrap">{formatRelative(n.created_at, now)}</span>
                  </span>
                  <span className="block text-sm whitespace-pre-line mt-1">{n.body}</span>
                  <span className="block text-xs mt-1 underline">{link ? "Open the page" : "Got it"}</span>
                </button>
              );
            })
          )}
        </div>
      </div>
    </div>
  );
}
