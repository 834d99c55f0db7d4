// The frame's guards that render nothing: the welcome gate, the first page under the window and the
// window's context menu.
import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import type { Me } from "@tdw/api-client";
import { useEffect, useRef } from "react";
import { useHost } from "../../host/adapter";
import { hostQueries } from "../../host/queries";
import { welcomeGateSends } from "../../lib/frame";
import { setUpState } from "../../lib/setup";

export function WelcomeGate({ me, path }: { me: Me | null | undefined; path: string }) {
  const navigate = useNavigate();
  const welcomedAt = (me?.user as { welcomed_at?: string | null } | undefined)?.welcomed_at;
  const sends = welcomeGateSends(Boolean(me), welcomedAt, path);
  useEffect(() => {
    if (sends) void navigate({ to: "/welcome" as never });
  }, [sends, navigate, path]);
  return null;
}

export function FirstPage({ me, pending, path }: { me: Me | null | undefined; pending: boolean; path: string }) {
  const host = useHost();
  const navigate = useNavigate();
  const decided = useRef<string | null>(null);
  const info = useQuery({ ...hostQueries.info(host!), enabled: host !== null });
  const status = useQuery({ ...hostQueries.status(host!), enabled: host !== null });
  const userId = me?.user.id ?? null;
  useEffect(() => {
    if (!host || !info.data || !status.data || pending || !userId || decided.current === userId) return;
    decided.current = userId;
    if (info.data.settings.setup_hidden) return;
    if (!setUpState(info.data, status.data, true).finished && path === "/") void navigate({ to: "/setup" as never });
  }, [host, info.data, status.data, pending, userId, path, navigate]);
  return null;
}

export function HostContextMenu() {
  const host = useHost();
  useEffect(() => {
    if (!host) return;
    const onMenu = (event: MouseEvent) => {
      event.preventDefault();
      host.contextMenu().catch((reason: unknown) => console.error("the menu could not be opened", reason));
    };
    document.addEventListener("contextmenu", onMenu);
    return () => document.removeEventListener("contextmenu", onMenu);
  }, [host]);
  return null;
}
