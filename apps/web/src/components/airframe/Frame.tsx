// The pieces of an airframe's frame: the administrator's view and its banner, the booking badge
// and the way in for a pilot who is not a member.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { createContext, useContext, useState, type FormEvent } from "react";
import type { AirframeDetail } from "@tdw/api-client";
import { api, queries, unwrap } from "../../api";
import { useClockValue } from "../../lib/clock";
import { capitalize, formatDateTime, formatRelative, leaseStatus, visibilityWord, type LeaseLike } from "../../lib/format";
import { jobUnderWay, serviceLine, type JobUnderWay } from "../../lib/service";
import { plural } from "../../lib/airframe";
import { Chip } from "../parts";
import { ClockText } from "../ClockText";
import { ErrorNote } from "../ErrorNote";

export const AdminViewContext = createContext(false);
export const useAdminView = () => useContext(AdminViewContext);

type Badge = { label: string; tone: ReturnType<typeof leaseStatus>["tone"]; title?: string };
const sameBadge = (a: Badge, b: Badge) => a.label === b.label && a.tone === b.tone && a.title === b.title;

export function LeaseBadge({ lease, job }: { lease?: LeaseLike | null; job?: JobUnderWay | null }) {
  // Read from the clock: the badge renders again when its words change, not at every tick.
  const badge = useClockValue((now): Badge => {
    // A free aircraft under a job is not to be flown yet: it is not "Available" until the job is done.
    const working = !lease ? jobUnderWay(job, now) : null;
    return working ? { label: "Being worked on", tone: "warn", title: capitalize(serviceLine(working, now)) } : leaseStatus(lease, now);
  }, sameBadge);
  return <Chip tone={badge.tone} testId="lease-badge" {...(badge.title ? { title: badge.title } : {})}>{badge.label}</Chip>;
}

function ReturnsWaiting({ id }: { id: string }) {
  const conflicts = useQuery(queries.conflicts(id));
  if (conflicts.isPending) return <>reading</>;
  if (conflicts.isError) return <>not readable</>;
  const n = conflicts.data.items.filter((c) => (c as { resolution?: string }).resolution === "pending").length;
  return <>{n === 0 ? "none" : n}</>;
}

export function AdminViewBanner({ af }: { af: AirframeDetail }) {
  const reg = af.identity.reg;
  const member = Boolean(af.your_role);
  const lease = af.lease;
  const booking = lease
    ? <ClockText read={(now) => `Booked by ${lease.holder.name || lease.holder.handle} since ${formatDateTime(lease.acquired_at)}, until ${formatDateTime(lease.expires_at)} (${leaseStatus(lease, now).label}); the app last reported ${formatRelative(lease.last_heartbeat, now)}${lease.flying ? "; flying now" : ""}.`} />
    : "Not booked.";
  const latest = af.latest_version
    ? `Entry ${af.latest_version.seq} on ${formatDateTime(af.latest_version.created_at)}${af.ledger.last_pilot?.name ? `, returned by ${af.ledger.last_pilot.name}` : ""}.`
    : "No entry yet.";
  const members = af.members ? `, ${plural(af.members.length, "member")}` : "";
  return (
    <section className="alert-warn card mb-4" aria-label="Administrator's view" data-testid="admin-banner">
      <h2 className="font-semibold">Administrator&apos;s view</h2>
      <p className="text-sm mt-1">
        {`You are looking at ${reg} as an administrator${member ? "" : ", not as a member"}. The page reads as a member's; nothing on it is yours to book or change${member ? " beyond your role" : ""}. Leave the page and you are a pilot like any other again.`}
      </p>
      <dl className="grid gap-1 text-sm mt-2 md:grid-cols-[10rem_1fr]">
        <dt className="kicker">Booking</dt><dd>{booking}</dd>
        <dt className="kicker">Latest entry</dt><dd>{latest}</dd>
        <dt className="kicker">Returns waiting</dt><dd><ReturnsWaiting id={af.id} /></dd>
        <dt className="kicker">Sharing</dt><dd>{`${visibilityWord(af.visibility)}, owned by ${af.owner.name || af.owner.handle}${members}`}</dd>
      </dl>
      <p className="flex flex-wrap gap-3 text-sm mt-2">
        <Link to={"/admin" as never} search={{ tab: "airframes", q: reg } as never} className="underline">Back to the admin page</Link>
        <Link to={"/admin" as never} search={{ tab: "leases", q: "" } as never} className="underline">Booked aircraft</Link>
        <Link to={"/admin" as never} search={{ tab: "refusals", q: reg } as never} className="underline">{`Refused returns of ${reg}`}</Link>
        <Link to={"/admin" as never} search={{ tab: "errors", q: reg } as never} className="underline">Errors</Link>
      </p>
    </section>
  );
}

export function JoinBox({ af, onSent }: { af: AirframeDetail; onSent?: () => void }) {
  const queryClient = useQueryClient();
  const [asking, setAsking] = useState(false);
  const [message, setMessage] = useState("");
  const owner = af.owner.name || af.owner.handle;
  const send = useMutation({
    mutationFn: async (text: string) =>
      unwrap(await api.POST("/api/v1/airframes/{id}/join-requests", { params: { path: { id: af.id } }, body: { message: text } })),
    onSuccess: () => {
      onSent?.();
      for (const key of [["airframe", af.id], ["airframes"], ["members", af.id]]) void queryClient.invalidateQueries({ queryKey: key });
    },
  });
  const policy = af.join_policy;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    send.mutate(message);
  };
  return (
    <section className="card mb-4" aria-label="Join" data-testid="join-box">
      <h2 className="font-semibold">{`You are not a pilot of ${af.identity.reg} yet`}</h2>
      <p className="text-sm mt-1">
        {policy === "invite"
          ? "This airframe takes pilots by invite only. Ask the owner for a link."
          : policy === "open"
            ? "Anyone signed in may join: you become a pilot at once."
            : `${owner} or a captain approves who joins.`}
      </p>
      {send.data ? (
        <p className="notice mt-2" role="status">
          {send.data.status === "active"
            ? "You are in. Book the aircraft from Corvane on your PC."
            : `Request sent. ${owner} or a captain will decide; you will be notified.`}
        </p>
      ) : policy === "open" ? (
        <button type="button" className="btn btn-primary mt-2" disabled={send.isPending} onClick={() => send.mutate("")}>
          Join
        </button>
      ) : policy !== "invite" && !asking ? (
        <button type="button" className="btn btn-primary mt-2" onClick={() => setAsking(true)}>
          Ask to join
        </button>
      ) : policy !== "invite" ? (
        <form className="mt-2 grid gap-2" onSubmit={submit}>
          <label className="text-sm">
            A few words for the owner
            <textarea className="textarea mt-1 w-full" rows={2} maxLength={500} value={message} onChange={(e) => setMessage(e.target.value)} />
          </label>
          <div className="flex gap-2">
            <button type="submit" className="btn btn-primary" disabled={send.isPending}>Send</button>
            <button type="button" className="btn" onClick={() => setAsking(false)}>Cancel</button>
          </div>
        </form>
      ) : null}
      <ErrorNote error={send.error} className="mt-2" />
    </section>
  );
}
