import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { useState } from "react";
import type { MaintenancePage } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { WithJobs, type JobRoute } from "../components/airframe/Jobs";
import { ErrorNote } from "../components/ErrorNote";
import { Chip } from "../components/parts";
import { TechLogCards } from "../components/TechLog";
import { counterText, managesRole, nextDueText, openText, plural, severityLabel, severityTone, stateLabel, stateTone } from "../lib/airframe";
import { useNow } from "../lib/clock";
import { capitalize, COMPONENT_JOBS, formatDate, formatDateTime, formatHours, formatInProgress, maintenanceLabel, type Tone } from "../lib/format";

const TEXT: Record<Tone, string> = { ok: "tone-ok", warn: "tone-warn", bad: "tone-bad" };
const BAR: Record<Tone, string> = { ok: "bar-fill", warn: "bar-fill bar-fill-warn", bad: "bar-fill bar-fill-bad" };

function Body({ id, page, jobs }: { id: string; page: MaintenancePage; jobs: JobRoute }) {
  const queryClient = useQueryClient();
  const me = useQuery(queries.me());
  const af = useQuery(queries.airframe(id));
  const [all, setAll] = useState(true);
  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: ["maintenance", id] });
    void queryClient.invalidateQueries({ queryKey: ["airframe", id] });
  };
  const ack = useMutation({
    mutationFn: async (entry: string) => unwrap(await api.POST("/api/v1/airframes/{id}/tech-log/{entry}:acknowledge", { params: { path: { id, entry } } })),
    onSuccess: refresh,
  });
  const defer = useMutation({
    mutationFn: async (entry: string) => unwrap(await api.POST("/api/v1/airframes/{id}/tech-log/{entry}:defer", { params: { path: { id, entry } } })),
    onSuccess: refresh,
  });
  const lease = af.data?.lease;
  const meId = me.data?.user.id;
  const isHolder = Boolean(lease && meId && lease.holder.id === meId);
  const manages = managesRole(af.data?.your_role);
  const job = af.data?.ledger.condition?.in_progress;
  const now = useNow();
  const o = page.overview ?? {};
  const open = openText(o.open_inspections ?? 0, o.open_warnings ?? 0);
  const facts: [string, string, Tone | undefined][] = [
    ["Hours", formatHours(o.total_hours), undefined],
    ["Cycles", String(o.cycles ?? 0), undefined],
    ["Landings judged", String(o.landings ?? 0), undefined],
    ["Since the last flight", o.days_since_last_flight === undefined ? "no flight yet" : `${o.days_since_last_flight.toFixed(0)} days`, undefined],
  ];
  if (o.next_due) facts.push(["Next item", nextDueText(o.next_due), o.next_due.state ? stateTone(o.next_due.state) : undefined]);
  facts.push(["Open", open.text, open.tone]);
  if ((o.open_faults ?? 0) > 0) facts.push(["Faults carried or set at the next load", `${plural(o.open_faults!, "fault")}, cleared by the repair of their system`, "bad"]);
  if ((o.deferred ?? 0) > 0)
    facts.push(["Deferred under the MEL", `${plural(o.deferred!, "warning")}${(o.overdue_deferrals ?? 0) > 0 ? `, ${o.overdue_deferrals} past the repair interval` : ""}`, (o.overdue_deferrals ?? 0) > 0 ? "bad" : "warn"]);
  const week = o.this_week ?? [];
  const holderName = lease ? lease.holder.name || lease.holder.handle : "";
  return (
    <div className="grid gap-4" data-testid="maintenance">
      <section className="card" aria-label="Overview">
        <div className="flex flex-wrap items-baseline gap-2">
          <h2 className="font-semibold">Overview</h2>
          <span className="text-sm muted">{`Returns judged since ${page.judged_since ?? ""}; earlier flights carry no entries.`}</span>
        </div>
        <dl className="grid gap-2 mt-2 sm:grid-cols-3">
          {facts.map(([label, value, tone]) => (
            <div key={label} className="tile">
              <dt className="kicker">{label}</dt>
              <dd className={tone ? TEXT[tone] : undefined} data-testid={`fact-${label}`}>{value}</dd>
            </div>
          ))}
        </dl>
        {week.length > 0 && (
          <ul className="mt-3 grid gap-1 text-sm">
            {week.map((e) => (
              <li key={e.id}><Chip tone={severityTone(e.severity)}>{severityLabel(e.severity)}</Chip> <span>{e.text}</span>{e.pilot?.name && <span className="muted">{` ${e.pilot.name}`}</span>}</li>
            ))}
          </ul>
        )}
      </section>
      {job && <p data-testid="job-in-progress">{`${capitalize(formatInProgress(job, now))}. The aircraft is not to be flown meanwhile.`}</p>}
      <ErrorNote error={jobs.error ?? ack.error ?? defer.error} />
      {jobs.note && <p className="notice" role="status" data-testid="job-note">{jobs.note.text}</p>}
      <div className="grid gap-4 md:grid-cols-2">
        {(page.systems ?? []).map((s) => {
          const faults = (page.faults ?? []).filter((f) => f.chapter === s.code);
          return (
            <section key={s.code ?? s.name} className="card" aria-label={s.name} data-testid={`system-${s.code}`}>
              <h3 className="font-semibold"><span className="font-mono text-xs muted mr-2">{s.code}</span>{s.name}</h3>
              {faults.map((f) => (
                <p key={f.id} className="text-sm mt-1">
                  {f.state === "clearing" ? <Chip tone="ok">cleared</Chip> : <Chip tone={f.severity === "inspection" ? "bad" : "warn"}>fault</Chip>}
                  {` ${f.description ?? ""} `}
                  <span className="muted">
                    {`${f.state === "scheduled" ? "set on the aircraft at the next load" : f.state === "active" ? "on the aircraft" : "cleared on the aircraft at the next load"}${f.mel ? `, MEL ${f.mel}` : ""}, since ${formatDate(f.since)}`}
                  </span>
                </p>
              ))}
              {!s.tracked ? (
                <p className="text-sm muted mt-1">Nothing tracked yet: the aircraft&apos;s own recorder files will tell.</p>
              ) : (
                <ul className="grid gap-3 mt-2">
                  {(s.components ?? []).map((c) => {
                    const tone = stateTone(c.state);
                    const jobDef = COMPONENT_JOBS.find((j) => j.action === c.job);
                    return (
                      <li key={c.name} className="text-sm">
                        <div className="flex flex-wrap items-center gap-2">
                          <span className="font-semibold">{c.label}</span>
                          {(c.open_entries ?? 0) > 0 && <span className="muted">{`${c.open_entries} open`}</span>}
                          <Chip tone={tone}>{stateLabel(c.state)}</Chip>
                        </div>
                        <div className="tnum">{counterText(c)}</div>
                        {c.used_share !== undefined && c.used_share !== null && (
                          <div className="bar mt-1" aria-hidden="true"><div className={BAR[tone]} style={{ width: `${Math.min(100, c.used_share * 100)}%` }} /></div>
                        )}
                        {c.note && <p className="muted">{c.note}</p>}
                        {c.last_job && <p className="muted">{`Last: ${maintenanceLabel(c.last_job.action ?? "")}${c.last_job.by ? ` by ${c.last_job.by}` : ""}, ${formatDateTime(c.last_job.at)}`}</p>}
                        {jobDef && isHolder && !job && (
                          <button type="button" className="btn btn-sm mt-1" title={jobDef.hint} disabled={jobs.pending} onClick={() => jobs.start(jobDef.action)}>
                            {`${jobDef.label}, ${jobDef.duration}`}
                          </button>
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
            </section>
          );
        })}
      </div>
      {!isHolder && (
        <p className="text-sm muted">{lease ? `The jobs are ${holderName}'s while they have the aircraft.` : "Book the aircraft from the app to run a job on it."}</p>
      )}
      <section className="card" aria-label="Technical log">
        <div className="flex items-center gap-2">
          <h2 className="font-semibold">Technical log</h2>
          <span className="ml-auto flex gap-1" role="group" aria-label="Entries shown">
            <button type="button" className={all ? "btn btn-sm btn-page-active" : "btn btn-sm"} aria-pressed={all} onClick={() => setAll(true)}>All</button>
            <button type="button" className={!all ? "btn btn-sm btn-page-active" : "btn btn-sm"} aria-pressed={!all} onClick={() => setAll(false)}>Open</button>
          </span>
        </div>
        {(page.tech_log ?? []).length === 0 && (
          <p className="text-sm muted mt-2">Nothing written yet. Every return is read against the aircraft&apos;s limits; what a crew would write appears here.</p>
        )}
        <TechLogCards id={id} entries={page.tech_log ?? []} showClosed={all} isHolder={isHolder} manages={manages} onAcknowledge={(e) => ack.mutate(e)} onDefer={(e) => defer.mutate(e)} pending={ack.isPending || defer.isPending} />
      </section>
      {/* Without lives the line would read "The lives: ." and is left out. */}
      {(page.lives ?? []).length > 0 && (
        <p className="text-xs muted" data-testid="lives-line">
          {`The lives: ${page.lives!.map((l) => `${l.component} ${(l.life ?? 0).toFixed(0)} ${l.unit} (${l.confidence})`).join("; ")}. Corrected when the maintenance planning document is at hand.`}
        </p>
      )}
    </div>
  );
}

function Maintenance() {
  const { id } = Route.useParams();
  const page = useQuery(queries.maintenance(id));
  if (page.error) return <ErrorNote error={page.error} />;
  if (!page.data) return <p className="muted">Loading the maintenance page…</p>;
  return (
    <WithJobs id={id} invalidate={[["maintenance", id], ["airframe", id]]}>
      {(jobs) => <Body id={id} page={page.data} jobs={jobs} />}
    </WithJobs>
  );
}

export const Route = createFileRoute("/airframes/$id/maintenance")({ component: Maintenance });
