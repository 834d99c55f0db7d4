import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute, Link, useNavigate } from "@tanstack/react-router";
import { lazy, Suspense, useState, type FormEvent } from "react";
import type { AirframeDetail } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { useAdminView } from "../components/airframe/Frame";
import { WithJobs, type JobRoute } from "../components/airframe/Jobs";
import { copyText } from "../components/airframe/share";
import { ClockText } from "../components/ClockText";
import { ErrorNote } from "../components/ErrorNote";
import { FlightSteps, HandoverBlock } from "../components/FlightSteps";
import { LandingCell } from "../components/flight/LandingCell";
import { PlaceRoom } from "../components/live/mapRoom";
import { Chip, ConditionBar } from "../components/parts";
import { managesRole } from "../lib/airframe";
import { useClockValue } from "../lib/clock";
import { jobUnderWay, LAST_JOB_RECORD, serviceLine } from "../lib/service";
import {
  capitalize, eventSummary, formatDateTime, formatHours, formatInProgress, formatMaintenance, formatMinutes, formatRelative,
  formatRemaining, formatSeconds, leaseStatus, MAINTENANCE, windshieldLine,
} from "../lib/format";

// The map's card comes after the first paint, its room kept meanwhile when the airframe has a place.
const AirframeMap = lazy(() => import("../components/live/LiveMap").then((m) => ({ default: m.AirframeMap })));

const INVALIDATE = (id: string) => [["airframe", id], ["airframes"], ["members", id]] as const;

export function JobButtons({ jobs }: { jobs: JobRoute }) {
  return (
    <div className="flex flex-wrap gap-2 mt-2" data-testid="job-buttons">
      {MAINTENANCE.map((job) => (
        <button key={job.action} type="button" className="btn btn-sm" title={job.hint} disabled={jobs.pending} onClick={() => jobs.start(job.action)}>
          {`${job.label}, ${job.duration}`}
        </button>
      ))}
    </div>
  );
}

function JobNotes({ jobs }: { jobs: JobRoute }) {
  return (
    <>
      {jobs.note && <p className="notice mt-2" role="status" data-testid="job-note">{jobs.note.text}</p>}
      <ErrorNote error={jobs.error} className="mt-2" />
    </>
  );
}

function Introduction({ af }: { af: AirframeDetail }) {
  const l = af.location;
  const where = !l ? "not returned yet" : l.name ? (l.icao ? `${l.icao} · ${l.name}` : l.name) : "a field off the airports";
  const lease = af.lease;
  const landing = af.ledger.last_landing;
  const join =
    af.join_policy === "open" ? "Open to every pilot: join and book." : af.join_policy === "request" ? "Ask the owner to join." : "By the owner's invitation.";
  return (
    <div className="grid gap-4 md:grid-cols-[2fr_1fr]" data-testid="introduction">
      <section className="card" aria-label="About this airframe">
        <h2 className="font-semibold">About this airframe</h2>
        <p className="mt-2 whitespace-pre-line">{af.description || "The owner wrote nothing about it yet."}</p>
        <dl className="grid grid-cols-[10rem_1fr] gap-1 mt-3 text-sm">
          <dt className="kicker">Where it stands</dt><dd>{where}</dd>
          <dt className="kicker">Airframe hours</dt><dd>{formatHours(af.ledger.total_hours)}</dd>
          <dt className="kicker">Flights</dt><dd>{af.ledger.cycles ?? 0}</dd>
          <dt className="kicker">Now</dt><dd>{lease ? `Booked until ${formatDateTime(lease.expires_at)}${lease.flying ? ", flying now" : ""}` : "Free to book"}</dd>
          <dt className="kicker">Last landing</dt><dd>{landing ? `${landing.icao}, ${formatDateTime(landing.utc)}` : "no flight in the log"}</dd>
        </dl>
        <p className="mt-3 text-sm">{`${join} The condition, the tech log, the flights and the maintenance are for the members.`}</p>
      </section>
      <section className="card" aria-label="Owner">
        <h2 className="font-semibold">Owner</h2>
        <p className="mt-2">{af.owner.name || af.owner.handle}</p>
        <p className="text-sm muted mt-1">{`Hot Start Challenger 650 ${af.identity.cl650_version}, livery ${af.identity.livery || "Default"}.`}</p>
      </section>
    </div>
  );
}

function SharedCockpit({ af, meId }: { af: AirframeDetail; meId: string | null }) {
  const queryClient = useQueryClient();
  const lease = af.lease;
  const member = Boolean(af.your_role);
  const cockpit = useQuery({ ...queries.cockpit(af.id), enabled: Boolean(lease) && member, refetchInterval: 10_000 });
  const [editing, setEditing] = useState(false);
  const [key, setKey] = useState("");
  const [note, setNote] = useState("");
  const [copied, setCopied] = useState(false);
  const done = () => {
    void queryClient.invalidateQueries({ queryKey: ["cockpit", af.id] });
    void queryClient.invalidateQueries({ queryKey: ["events", af.id] });
  };
  const share = useMutation({
    mutationFn: async () => unwrap(await api.PUT("/api/v1/airframes/{id}/cockpit", { params: { path: { id: af.id } }, body: { key: key.trim(), note: note.trim() } })),
    onSuccess: () => { setEditing(false); done(); },
  });
  const stop = useMutation({
    mutationFn: async () => unwrap(await api.DELETE("/api/v1/airframes/{id}/cockpit", { params: { path: { id: af.id } } })),
    onSuccess: () => { setKey(""); setNote(""); done(); },
  });
  if (!lease || !member) return null;
  const holder = lease.holder.name || lease.holder.handle;
  const isHolder = meId !== null && lease.holder.id === meId;
  const c = cockpit.data as { key?: unknown; host?: { name?: string }; note?: string; updated_at?: string; shared_by?: { name?: string }; shared_at?: string } | null | undefined;
  const hostName = c?.host?.name ?? c?.shared_by?.name;
  const shared = typeof c?.key === "string" && Boolean(hostName);
  const updated = c?.updated_at ?? c?.shared_at;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (key.trim() !== "") share.mutate();
  };
  return (
    <section className="card" aria-label="Shared cockpit" data-testid="shared-cockpit">
      <div className="flex items-center gap-2">
        <h2 className="font-semibold">Shared cockpit</h2>
        {shared ? <span className="pill pill-ok">{`open by ${hostName}`}</span> : <span className="text-sm muted">{isHolder ? "not shared yet" : `${holder} has not shared a key yet`}</span>}
      </div>
      {shared && (
        <div className="mt-2 text-sm">
          <span className="kicker mr-2">Key</span>
          <code className="select-all">{String(c!.key)}</code>
          <button type="button" className="btn btn-sm ml-2" onClick={() => void copyText(String(c!.key)).then((ok) => { if (ok) { setCopied(true); setTimeout(() => setCopied(false), 2000); } })}>
            {copied ? "Copied" : "Copy"}
          </button>
          {updated && <span className="muted ml-2"><ClockText read={(now) => `shared ${formatRelative(updated, now)}`} /></span>}
          {c?.note && <p className="mt-1">{c.note}</p>}
          {!isHolder && (
            <p className="mt-1 muted">{`In X-Plane, from the Challenger 650 menu, join the shared cockpit with this key: you sit in the other seat, or join as a passenger when ${hostName} says so; the seats can be swapped in flight from the same menu. The aircraft stays ${hostName}'s booking: fly it, and let them return it.`}</p>
          )}
        </div>
      )}
      {!shared && !isHolder && (
        <p className="mt-2 text-sm muted">{`When ${holder} allows the shared cockpit in the Challenger 650 menu and shares the key here, it shows on this card for you to join from X-Plane.`}</p>
      )}
      {isHolder && (editing || !shared ? (
        <form className="mt-2 grid gap-2 text-sm" onSubmit={submit}>
          <label>The key the aircraft gave you<input className="input w-full mt-1" placeholder="Paste the shared cockpit's key" value={key} onChange={(e) => setKey(e.target.value)} /></label>
          <label>A word for the crew<input className="input w-full mt-1" placeholder="Right seat free, passengers welcome" value={note} onChange={(e) => setNote(e.target.value)} /></label>
          <div className="flex gap-2">
            <button type="submit" className="btn btn-primary btn-sm" disabled={key.trim() === "" || share.isPending}>{shared ? "Update the key" : "Share with the members"}</button>
            {editing && <button type="button" className="btn btn-sm" onClick={() => setEditing(false)}>Keep it as is</button>}
          </div>
        </form>
      ) : (
        <div className="flex gap-2 mt-2">
          <button type="button" className="btn btn-sm" onClick={() => { setKey(String(c!.key)); setNote(c?.note ?? ""); setEditing(true); }}>Change the key</button>
          <button type="button" className="btn btn-danger btn-sm" disabled={stop.isPending} onClick={() => stop.mutate()}>Stop sharing it</button>
        </div>
      ))}
      {isHolder && (
        <p className="text-xs muted mt-2">Allow the shared cockpit from the Challenger 650 menu in X-Plane, copy the key it gives you and paste it here: the members of this airframe see it while your booking lasts and join from their own X-Plane. The flight stays yours to return.</p>
      )}
      <ErrorNote error={share.error ?? stop.error} className="mt-2" />
    </section>
  );
}

function Overview() {
  const { id } = Route.useParams();
  const adminView = useAdminView();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const me = useQuery(queries.me());
  const af = useQuery(queries.airframe(id));
  const role = af.data?.your_role;
  const flights = useQuery({ ...queries.flights(id), enabled: Boolean(af.data) });
  const events = useQuery({ ...queries.events(id), enabled: Boolean(role) || adminView });
  const takeBack = useMutation({
    mutationFn: async (lid: string) => unwrap(await api.POST("/api/v1/leases/{lid}/release", { params: { path: { lid } }, body: {} })),
    onSuccess: () => { for (const key of INVALIDATE(id)) void queryClient.invalidateQueries({ queryKey: key }); },
  });
  // The page renders again when a job under way ends; every time it prints is a part of its own.
  const jobRuns = useClockValue((now) => jobUnderWay(af.data?.ledger.condition?.in_progress, now) !== null);
  if (!af.data) return null;
  const a = af.data;
  if (!role && !adminView) return <Introduction af={a} />;
  const meId = me.data?.user.id ?? null;
  const lease = a.lease;
  const isHolder = Boolean(lease && meId && lease.holder.id === meId);
  const holderName = lease ? lease.holder.name || lease.holder.handle : "";
  const status = leaseStatus(lease, 0);
  const ledger = a.ledger;
  const c = ledger.condition;
  const job = c?.in_progress;
  // While a job runs the aircraft is not to be flown: the card says so where it says who has it.
  const underWay = jobRuns ? (job ?? null) : null;
  const lastJob = (key: string, record: Parameters<typeof formatMaintenance>[0], now: number) =>
    underWay && LAST_JOB_RECORD[underWay.action] === key ? `under way, done in ${formatRemaining(underWay.completes_at, now)}` : formatMaintenance(record, now);
  const livery = a.livery;
  const items = flights.data?.items ?? [];
  const booking = lease
    ? { holder: { id: lease.holder.id }, acquired_at: lease.acquired_at, flying: lease.flying ?? null, signed: Boolean(lease.preflight_at), signed_at: lease.preflight_at ?? null }
    : null;
  const last = { pilotId: ledger.last_pilot?.id ?? null, at: ledger.last_commit_at ?? null, seq: ledger.latest_seq ?? null };
  return (
    <div className="grid gap-4 lg:grid-cols-3" data-testid="overview">
      <div className="grid gap-4 lg:col-span-2 content-start">
        <section className="card" aria-label="Now" data-testid="now-card">
          <div className="flex flex-wrap items-baseline gap-2">
            <h2 className="font-semibold">Now</h2>
            {lease && (
              <span className="text-sm muted">
                <ClockText read={(now) => `heartbeat ${formatRelative(lease.last_heartbeat, now)}; ${isHolder ? "yours" : `${holderName}'s`} for ${formatRemaining(lease.expires_at, now)} more`} />
              </span>
            )}
          </div>
          <div className="grid gap-3 mt-2 sm:grid-cols-2">
            <div>
              <div className="kicker">Who has it</div>
              {!lease && underWay ? <Chip tone="warn">Being worked on</Chip> : <Chip tone={status.tone}><ClockText read={(now) => leaseStatus(lease, now).label} /></Chip>}
              <div className="text-xs muted" data-testid="now-who-line">
                <ClockText
                  read={(now) =>
                    lease
                      ? `booked ${formatRelative(lease.acquired_at, now)}${underWay ? `; ${serviceLine(underWay, now)}` : ""}`
                      : underWay
                        ? `${serviceLine(underWay, now)}; ready to be booked then`
                        : "ready to be booked"}
                />
              </div>
            </div>
            <div>
              <div className="kicker">Last landing</div>
              <div>{ledger.last_landing?.icao ?? "none yet"}</div>
              <div className="text-xs muted">{ledger.last_landing ? formatDateTime(ledger.last_landing.utc) : "no flight in the log"}</div>
            </div>
          </div>
          {livery && (
            <p className="text-sm mt-2">{`Livery ${livery.name}, ${((livery.bytes ?? 0) / 1048576).toFixed(1)} MB${livery.uploaded_by?.name ? ` offered by ${livery.uploaded_by.name}` : ""}: the pilots who take the liveries owners offer install it when they book the aircraft.`}</p>
          )}
          {lease && managesRole(role) && me.data && !isHolder && (
            <button type="button" className="btn btn-danger mt-2" disabled={takeBack.isPending} onClick={() => takeBack.mutate(lease.id)}>
              Take the aircraft back
            </button>
          )}
          {lease?.preflight_at && !isHolder && <span className="pill pill-ok mt-2"><ClockText read={(now) => `pre-flight signed ${formatRelative(lease.preflight_at!, now)}`} /></span>}
          <ErrorNote error={takeBack.error} className="mt-2" />
          {me.data && (
            <div className="grid gap-3 mt-3">
              <FlightSteps id={id} reg={a.identity.reg} booking={booking} meId={meId} last={last} />
              <HandoverBlock id={id} reg={a.identity.reg} meId={meId} booked={Boolean(lease)} last={last} />
            </div>
          )}
          {c?.details && (
            <div className="grid gap-2 mt-3" data-testid="condition-bars">
              <ConditionBar label="Windshield" ratio={Math.max(c.windshield_bugs ?? 0, c.windshield_dust ?? 0, c.windshield_spots ?? 0, c.windshield_streaks ?? 0)} level={c.level_windshield} />
              <p className="text-xs muted"><ClockText read={(now) => windshieldLine(c, now, !lease)} /></p>
              <ConditionBar label="Exterior dirt" ratio={c.exterior_dirt ?? 0} level={c.level_exterior} />
              <ConditionBar label="Cabin" ratio={c.cabin_dirt ?? 0} level={c.level_cabin} />
              <ConditionBar label="Cockpit grime" ratio={c.cockpit_grime ?? 0} level={c.level_cockpit ?? 0} />
              <p className="text-xs muted">
                {c.profile === "off"
                  ? "The condition model is off for this airframe."
                  : <ClockText read={(now) => `${capitalize(c.profile ?? "")} profile. Last wash ${lastJob("last_wash_exterior", c.last_wash_exterior, now)}; windshield cleaned ${lastJob("last_clean_windshield", c.last_clean_windshield, now)}; cabin cleaned ${lastJob("last_clean_cabin", c.last_clean_cabin, now)}; cockpit wiped ${lastJob("last_wipe_cockpit", c.last_wipe_cockpit, now)}.`} />}
              </p>
            </div>
          )}
          {a.description && <p className="mt-3 whitespace-pre-line">{a.description}</p>}
        </section>
        <section className="card" aria-label="Maintenance" data-testid="maintenance-card">
          <h2 className="font-semibold">Maintenance</h2>
          <p className="text-sm muted">Only while parked, engines off, dry, above freezing, with the main door open. The pilot who has the aircraft asks here or from the app.</p>
          <WithJobs id={id} invalidate={INVALIDATE(id)}>
            {(jobs) => (
              <>
                {job ? (
                  <p className="mt-2" data-testid="job-in-progress"><ClockText read={(now) => `${capitalize(formatInProgress(job, now))}. The aircraft is not to be flown meanwhile.`} /></p>
                ) : isHolder ? (
                  <JobButtons jobs={jobs} />
                ) : lease ? (
                  <p className="tone-warn mt-2">{`Unavailable: ${holderName} has the aircraft.`}</p>
                ) : role ? (
                  <p className="mt-2">Book the aircraft from the app to clean it.</p>
                ) : (
                  <p className="mt-2">Members clean it while they have it.</p>
                )}
                <JobNotes jobs={jobs} />
              </>
            )}
          </WithJobs>
        </section>
        <section className="card-flush" aria-label="Recent flights">
          <div className="card-head">
            <h2 className="font-semibold">Recent flights</h2>
            <Link to="/airframes/$id/ledger" params={{ id }} className="ml-auto text-sm underline">{`All ${flights.data?.total ?? 0}`}</Link>
          </div>
          <ErrorNote error={flights.error} className="m-3" />
          {items.length === 0 ? (
            <p className="p-4 muted">No flight in the log yet.</p>
          ) : (
            // The columns scroll sideways on a narrow screen rather than leave the card.
            <div className="overflow-x-auto">
              <table className="table">
                <thead><tr><th scope="col">Takeoff</th><th scope="col">Route</th><th scope="col">Pilot</th><th scope="col">Time</th><th scope="col">Fuel</th><th scope="col">Landing</th><th scope="col"><span className="sr-only">Open</span></th></tr></thead>
                <tbody>
                  {items.slice(0, 6).map((f) => (
                    <tr key={f.id} className="table-row-link" onClick={() => void navigate({ to: "/airframes/$id/flights/$fid" as never, params: { id, fid: f.id ?? "" } as never })}>
                      <td>{formatDateTime(f.takeoff_utc)}</td>
                      <td>
                        {/* The route is the row's way in from the keyboard. */}
                        <Link to={"/airframes/$id/flights/$fid" as never} params={{ id, fid: f.id ?? "" } as never} className="underline whitespace-nowrap" onClick={(e) => e.stopPropagation()}>
                          {`${f.takeoff_icao || "----"} to ${f.landing_icao || "----"}`}
                        </Link>
                      </td>
                      <td>{f.pilot ?? <span className="muted">history</span>}</td>
                      <td>{formatMinutes(f.enroute_min ?? 0)}</td>
                      <td>{`${(f.fuel_used_lb ?? 0).toLocaleString("en-US")} lb`}</td>
                      <td><LandingCell flight={f} /></td>
                      <td className="whitespace-nowrap">Open ›</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </section>
      </div>
      <div className="grid gap-4 content-start">
        <section className="card" aria-label="Totals">
          <h2 className="font-semibold">Totals</h2>
          <dl className="grid grid-cols-2 gap-1 mt-2 text-sm">
            <dt className="muted">Airframe hours</dt><dd>{formatHours(ledger.total_hours)}</dd>
            <dt className="muted">Flights</dt><dd>{ledger.cycles ?? 0}</dd>
            <dt className="muted">Pilots</dt><dd>{ledger.distinct_pilots ?? 0}</dd>
            <dt className="muted">Hard landings</dt><dd>{ledger.hard_landings ?? 0}</dd>
            <dt className="muted">Door cycles</dt><dd>{ledger.door_cycles ?? 0}</dd>
            <dt className="muted">APU hobbs</dt><dd>{formatSeconds(ledger.counters?.apu_hobbs_s)}</dd>
            <dt className="muted">ISI hours</dt><dd>{formatSeconds(ledger.counters?.isi_run_time_s)}</dd>
            <dt className="muted">Uptime</dt><dd>{formatSeconds(ledger.counters?.abus_uptime_s)}</dd>
            <dt className="muted">Tech log entries</dt><dd>{ledger.versions ?? 0}</dd>
          </dl>
          <Link to="/airframes/$id/ledger" params={{ id }} className="text-sm underline mt-2 inline-block">The full logbook</Link>
        </section>
        <SharedCockpit af={a} meId={meId} />
        <Suspense fallback={<PlaceRoom position={ledger.position} />}>
          <AirframeMap airframe={a} ledgerPosition={ledger.position ?? null} />
        </Suspense>
        {role && (
          <section className="card" aria-label="Timeline">
            <div className="flex items-center">
              <h2 className="font-semibold">Timeline</h2>
              <Link to="/airframes/$id/history" params={{ id }} className="ml-auto text-sm underline">Everything</Link>
            </div>
            {(events.data?.items ?? []).length === 0 ? (
              <p className="muted mt-2">Nothing yet.</p>
            ) : (
              <ul className="mt-2 grid gap-1 text-sm">
                {events.data!.items.slice(0, 8).map((e) => (
                  <li key={e.id} className={e.type === "version.refused" ? "tone-warn" : undefined}>
                    <span className="muted mr-2"><ClockText read={(now) => formatRelative(e.created_at, now)} /></span>
                    {eventSummary(e) || e.type}
                  </li>
                ))}
              </ul>
            )}
          </section>
        )}
      </div>
    </div>
  );
}

export const Route = createFileRoute("/airframes/$id/")({ component: Overview });
