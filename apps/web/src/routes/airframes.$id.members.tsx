import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { useState, type FormEvent } from "react";
import type { MemberEntry } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { useAdminView } from "../components/airframe/Frame";
import { copyText, usePlatformOrigin } from "../components/airframe/share";
import { ErrorNote } from "../components/ErrorNote";
import { inviteLink, managesRole } from "../lib/airframe";
import { formatDate, formatDateTime } from "../lib/format";

type Verb = "approve" | "reject" | "remove" | "ban" | "unban";

function MemberName({ m }: { m: MemberEntry }) {
  return (
    <span className="inline-flex items-center gap-2">
      {m.avatar_url && <img src={m.avatar_url} alt="" className="w-6 h-6 rounded-full" referrerPolicy="no-referrer" />}
      <span>{m.display_name || m.name || m.handle}</span>
      <span className="muted">{`@${m.handle}`}</span>
    </span>
  );
}

function Invites({ id }: { id: string }) {
  const queryClient = useQueryClient();
  const origin = usePlatformOrigin();
  const invites = useQuery(queries.invites(id));
  const [role, setRole] = useState<"pilot" | "captain">("pilot");
  const [link, setLink] = useState<string | null>(null);
  const [copied, setCopied] = useState<boolean | null>(null);
  const refresh = () => void queryClient.invalidateQueries({ queryKey: ["invites", id] });
  const create = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/airframes/{id}/invites", { params: { path: { id } }, body: { role, expires_in_hours: 168 } })),
    onSuccess: (invite) => {
      setLink(inviteLink(origin, invite.code ?? ""));
      setCopied(null);
      refresh();
    },
  });
  const revoke = useMutation({
    mutationFn: async (iid: string) => unwrap(await api.DELETE("/api/v1/airframes/{id}/invites/{iid}", { params: { path: { id, iid } } })),
    onSuccess: refresh,
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    create.mutate();
  };
  const live = (invites.data?.items ?? []).filter((i) => !i.revoked_at);
  return (
    <section className="card mt-4" aria-label="Invite links" data-testid="invites">
      <h2 className="font-semibold">Invite links</h2>
      <form className="flex flex-wrap items-center gap-2 mt-2" onSubmit={submit}>
        <label className="text-sm">Role
          <select className="select ml-2" value={role} onChange={(e) => setRole(e.target.value as "pilot" | "captain")}>
            <option value="pilot">pilot</option>
            <option value="captain">captain</option>
          </select>
        </label>
        <button type="submit" className="btn btn-primary btn-sm" disabled={create.isPending}>New link (7 days)</button>
      </form>
      <ErrorNote error={create.error ?? revoke.error ?? invites.error} className="mt-2" />
      {link && (
        <div className="notice mt-2" data-testid="new-invite">
          <p>Share this link once, it is not shown again.</p>
          <code className="block break-all select-all mt-1" data-testid="invite-link">{link}</code>
          <button type="button" className="btn btn-sm mt-2" onClick={() => void copyText(link).then(setCopied)}>{copied ? "Copied" : "Copy link"}</button>
          {copied === false && <p className="text-sm mt-1">The clipboard is not reachable here: select the link and copy it.</p>}
        </div>
      )}
      {live.length === 0 ? (
        <p className="text-sm muted mt-2">No live invite link.</p>
      ) : (
        <ul className="grid gap-1 mt-2 text-sm">
          {live.map((i) => (
            <li key={i.id} className="flex items-center gap-2">
              <span className="pill">{i.role}</span>
              <span>{i.max_uses ? `${i.uses ?? 0} / ${i.max_uses} used` : `${i.uses ?? 0} used`}</span>
              <span className="muted">{`expires ${formatDate(i.expires_at)}`}</span>
              <button type="button" className="btn btn-sm ml-auto" disabled={revoke.isPending} onClick={() => revoke.mutate(i.id ?? "")}>Revoke</button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Members() {
  const { id } = Route.useParams();
  const adminView = useAdminView();
  const queryClient = useQueryClient();
  const me = useQuery(queries.me());
  const af = useQuery(queries.airframe(id));
  const role = af.data?.your_role;
  const manages = managesRole(role);
  const policy = (af.data as { policy?: { show_members?: boolean } } | undefined)?.policy;
  const mayRead = Boolean(role) || adminView || policy?.show_members === true;
  const active = useQuery({ ...queries.members(id, "active"), enabled: Boolean(af.data) && mayRead });
  const pending = useQuery({ ...queries.members(id, "pending"), enabled: manages });
  const banned = useQuery({ ...queries.members(id, "banned"), enabled: manages });
  const refresh = () => {
    for (const key of [["members", id], ["airframe", id], ["airframes"]]) void queryClient.invalidateQueries({ queryKey: key });
  };
  const act = useMutation({
    mutationFn: async ({ uid, verb }: { uid: string; verb: Verb }) => {
      const path = { id, uid } as const;
      switch (verb) {
        case "approve": return unwrap(await api.POST("/api/v1/airframes/{id}/members/{uid}:approve", { params: { path } }));
        case "reject": return unwrap(await api.POST("/api/v1/airframes/{id}/members/{uid}:reject", { params: { path } }));
        case "remove": return unwrap(await api.POST("/api/v1/airframes/{id}/members/{uid}:remove", { params: { path } }));
        case "ban": return unwrap(await api.POST("/api/v1/airframes/{id}/members/{uid}:ban", { params: { path } }));
        case "unban": return unwrap(await api.POST("/api/v1/airframes/{id}/members/{uid}:unban", { params: { path } }));
      }
    },
    onSuccess: refresh,
  });
  const setRole = useMutation({
    mutationFn: async ({ uid, role: r }: { uid: string; role: "pilot" | "captain" }) =>
      unwrap(await api.PATCH("/api/v1/airframes/{id}/members/{uid}", { params: { path: { id, uid } }, body: { role: r } })),
    onSuccess: refresh,
  });
  if (!af.data) return null;
  if (!mayRead) return <p>The owner keeps the member list private.</p>;
  const meId = me.data?.user.id;
  const owner = af.data.owner.id;
  const busy = act.isPending;
  const button = (uid: string, verb: Verb, label: string, className = "btn btn-sm") => (
    <button type="button" className={className} disabled={busy} onClick={() => act.mutate({ uid, verb })}>{label}</button>
  );
  const requests = pending.data?.items ?? [];
  const bans = banned.data?.items ?? [];
  const list = active.data?.items ?? [];
  return (
    <div data-testid="members">
      <ErrorNote error={act.error ?? setRole.error} className="mb-3" />
      {manages && requests.length > 0 && (
        <section className="card mb-4" aria-label="Join requests">
          <h2 className="font-semibold">{`Join requests (${requests.length})`}</h2>
          <ul className="grid gap-2 mt-2">
            {requests.map((m) => (
              <li key={m.id} className="flex flex-wrap items-center gap-2 text-sm">
                <MemberName m={m} />
                {m.message && <em>{`"${m.message}"`}</em>}
                <span className="muted">{formatDateTime(m.since)}</span>
                <span className="ml-auto flex gap-2">
                  {button(m.id, "approve", "Approve", "btn btn-primary btn-sm")}
                  {button(m.id, "reject", "Decline")}
                </span>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className="card" aria-label="Members">
        <h2 className="font-semibold">{`Members (${list.length})`}</h2>
        <ErrorNote error={active.error} className="mt-2" />
        <ul className="grid gap-2 mt-2">
          {list.map((m) => {
            const others = m.id !== owner && m.id !== meId;
            return (
              <li key={m.id} className="flex flex-wrap items-center gap-2 text-sm" data-testid={`member-${m.handle}`}>
                <MemberName m={m} />
                <span className="pill">{m.role}</span>
                <span className="muted">{`since ${formatDate(m.since)}`}</span>
                <span className="ml-auto flex gap-2">
                  {others && role === "owner" && (m.role === "pilot" || m.role === "captain") && (
                    <select className="select" aria-label={`Role of ${m.handle}`} value={m.role} onChange={(e) => setRole.mutate({ uid: m.id, role: e.target.value as "pilot" | "captain" })}>
                      <option value="pilot">pilot</option>
                      <option value="captain">captain</option>
                    </select>
                  )}
                  {others && manages && button(m.id, "remove", "Remove")}
                  {others && manages && button(m.id, "ban", "Ban", "btn btn-danger btn-sm")}
                  {m.id === meId && role && role !== "owner" && button(m.id, "remove", "Leave")}
                </span>
              </li>
            );
          })}
        </ul>
      </section>
      {manages && bans.length > 0 && (
        <section className="card mt-4" aria-label="Banned">
          <h2 className="font-semibold">Banned</h2>
          <ul className="grid gap-2 mt-2">
            {bans.map((m) => (
              <li key={m.id} className="flex items-center gap-2 text-sm"><MemberName m={m} /><span className="ml-auto">{button(m.id, "unban", "Unban")}</span></li>
            ))}
          </ul>
        </section>
      )}
      {manages && <Invites id={id} />}
    </div>
  );
}

export const Route = createFileRoute("/airframes/$id/members")({ component: Members });
