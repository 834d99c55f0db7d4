// The technical log as cards in three columns, the side panel of one entry with its actions, the
// crew's form, and the sheet of one sector.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import type { Flight, TechLogEntry } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { entryOutcome, figureLines, kindLabel, severityLabel, severityTone } from "../lib/airframe";
import { sheetDefects, sheetFuelLine } from "../lib/flight";
import { capitalize, CREW_COMPONENTS, crewLine, formatDate, formatDateTime, formatMinutes, maintenanceLabel } from "../lib/format";
import { ErrorNote } from "./ErrorNote";
import { Chip } from "./parts";

export function WriteOnSheet({ id, onWritten }: { id: string; onWritten?: () => void }) {
  const queryClient = useQueryClient();
  const [text, setText] = useState("");
  const [component, setComponent] = useState(CREW_COMPONENTS[0]!.component);
  const [severity, setSeverity] = useState<"warning" | "note">("warning");
  const write = useMutation({
    mutationFn: async () =>
      unwrap(await api.POST("/api/v1/airframes/{id}/tech-log", { params: { path: { id } }, body: { text: text.trim(), component, severity } })),
    onSuccess: () => {
      setText("");
      void queryClient.invalidateQueries({ queryKey: ["tech-log", id] });
      void queryClient.invalidateQueries({ queryKey: ["maintenance", id] });
      onWritten?.();
    },
  });
  const short = text.trim().length < 3;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!short) write.mutate();
  };
  return (
    <form className="grid gap-2 text-sm" onSubmit={submit}>
      <p>What you saw on this sector, in your words: a defect for maintenance, or an observation for the record.</p>
      <textarea data-sheet-entry className="textarea w-full" rows={3} maxLength={280} aria-label="Your entry" placeholder="Left windshield heat slow to come on after start" value={text} onChange={(e) => setText(e.target.value)} />
      <label>On
        <select className="select ml-2" aria-label="Component" value={component} onChange={(e) => setComponent(e.target.value)}>
          {CREW_COMPONENTS.map((c) => <option key={c.component} value={c.component}>{c.label}</option>)}
        </select>
      </label>
      <div className="flex gap-3">
        <label><input type="radio" name="severity" checked={severity === "warning"} onChange={() => setSeverity("warning")} /> a defect</label>
        <label><input type="radio" name="severity" checked={severity === "note"} onChange={() => setSeverity("note")} /> an observation</label>
      </div>
      <button type="submit" className="btn btn-primary btn-sm w-fit" disabled={write.isPending || short}>Write on the sheet</button>
      <ErrorNote error={write.error} />
    </form>
  );
}

function stateChip(e: TechLogEntry) {
  const tone = e.state === "closed" ? "ok" : e.overdue ? "bad" : e.state === "deferred" ? "warn" : severityTone(e.severity);
  return <Chip tone={tone}>{e.overdue ? "deferral overdue" : e.state}</Chip>;
}

export function EntryDetail({ id, entry, isHolder, manages, onAcknowledge, onDefer, pending }: {
  id: string; entry: TechLogEntry; isHolder: boolean; manages: boolean; onAcknowledge(id: string): void; onDefer(id: string): void; pending: boolean;
}) {
  const figures = figureLines(entry.figures);
  const openWarning = entry.state === "open" && entry.severity === "warning";
  const mel = entry.mel;
  return (
    <dl className="grid grid-cols-[8rem_1fr] gap-2 text-sm">
      <dt className="muted">State</dt><dd>{stateChip(entry)}</dd>
      <dt className="muted">Severity</dt><dd><Chip tone={severityTone(entry.severity)}>{severityLabel(entry.severity)}</Chip></dd>
      <dt className="muted">Component</dt><dd>{(entry.component ?? "").replaceAll("_", " ")}</dd>
      <dt className="muted">Kind</dt><dd>{capitalize(kindLabel(entry.kind))}</dd>
      <dt className="muted">Written</dt><dd>{`${formatDateTime(entry.at)}${entry.pilot?.name ? `, by ${entry.pilot.name}` : ", by the platform from the flight's recording"}`}</dd>
      {entry.flight_id && (
        <><dt className="muted">The flight</dt><dd><Link to={"/airframes/$id/flights/$fid" as never} params={{ id, fid: entry.flight_id } as never} className="underline">Open the sector</Link></dd></>
      )}
      <dt className="muted">Entry</dt><dd>{entry.text}</dd>
      {figures.length > 0 && (<><dt className="muted">Figures</dt><dd><ul className="list-disc pl-4">{figures.map((f) => <li key={f}>{f}</li>)}</ul></dd></>)}
      {entry.kind === "job" && entry.closed_by_action && (<><dt className="muted">Job</dt><dd>{capitalize(maintenanceLabel(entry.closed_by_action))}</dd></>)}
      <dt className="muted">Action taken</dt><dd>{entryOutcome(entry)}</dd>
      {mel && (<><dt className="muted">MEL</dt><dd>{`${mel.item} (${mel.category}, ${mel.days} days): ${mel.title}${entry.deferred_until ? `; deferred until ${formatDate(entry.deferred_until)}` : ""}`}</dd></>)}
      <dd className="col-span-2 flex gap-2">
        {openWarning && (isHolder || manages) && (
          <button type="button" className="btn btn-primary btn-sm" disabled={pending} onClick={() => onAcknowledge(entry.id)}>Acknowledge</button>
        )}
        {openWarning && mel && manages && (
          <button type="button" className="btn btn-sm" disabled={pending} title={`${mel.title}: the aircraft may fly ${mel.days} days without it`} onClick={() => onDefer(entry.id)}>
            {`Defer under MEL ${mel.item} (${mel.category}, ${mel.days} days)`}
          </button>
        )}
      </dd>
    </dl>
  );
}

function LogDrawer({ title, onClose, children }: { title: string; onClose(): void; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    const onKey = (event: globalThis.KeyboardEvent) => {
      const from = event.target as HTMLElement | null;
      if (event.key === "Escape" && !(from && (from.tagName === "TEXTAREA" || from.tagName === "INPUT"))) onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (before && document.contains(before)) before.focus();
    };
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-40">
      <button type="button" className="absolute inset-0 bg-black/40" aria-label="Close the entry" onClick={onClose} />
      <div ref={panel} tabIndex={-1} role="dialog" aria-modal="true" aria-label={title} className="absolute right-0 top-0 h-full w-full max-w-[30rem] overflow-auto bg-[var(--color-paper)] p-5 shadow-xl">
        <div className="flex items-start gap-2">
          <h3 className="font-semibold">{title}</h3>
          <button type="button" className="btn btn-sm ml-auto" onClick={onClose}>Close</button>
        </div>
        <div className="mt-3">{children}</div>
      </div>
    </div>
  );
}

export function TechLogCards({ id, entries, showClosed, isHolder, manages, onAcknowledge, onDefer, pending }: {
  id: string; entries: TechLogEntry[]; showClosed: boolean; isHolder: boolean; manages: boolean;
  onAcknowledge(id: string): void; onDefer(id: string): void; pending: boolean;
}) {
  const [openId, setOpenId] = useState<string | null>(null);
  const [writing, setWriting] = useState(false);
  const close = () => { setOpenId(null); setWriting(false); };
  const columns: [string, TechLogEntry[], string][] = [
    ["Open", entries.filter((e) => e.state !== "deferred" && e.state !== "closed"), "Nothing open."],
    ["Deferred", entries.filter((e) => e.state === "deferred"), "Nothing deferred."],
  ];
  if (showClosed) columns.push(["Closed", entries.filter((e) => e.state === "closed"), "Nothing closed."]);
  const chosen = entries.find((e) => e.id === openId);
  return (
    <div data-testid="tech-log-cards">
      {isHolder && (
        <div className="flex justify-end">
          <button type="button" className="btn btn-primary btn-sm" onClick={() => setWriting(true)}>Write on the sheet</button>
        </div>
      )}
      <div className={`grid gap-3 mt-2 ${showClosed ? "md:grid-cols-3" : "md:grid-cols-2"}`}>
        {columns.map(([name, list, empty]) => (
          <div key={name}>
            <h3 className="kicker">{`${name} (${list.length})`}</h3>
            {list.length === 0 ? <p className="text-sm muted mt-1">{empty}</p> : (
              <ul className="grid gap-2 mt-1">
                {list.map((e) => (
                  <li key={e.id}>
                    <button type="button" className="card w-full text-left text-sm" onClick={() => setOpenId(e.id)} data-testid={`entry-${e.id}`}>
                      <span className="flex flex-wrap gap-1">
                        <Chip tone={severityTone(e.severity)}>{severityLabel(e.severity)}</Chip>
                        {e.state === "acknowledged" && <Chip tone="ok">acknowledged</Chip>}
                        {e.kind === "handover" && <Chip>for the next pilot</Chip>}
                      </span>
                      <span className="block muted mt-1">{(e.component ?? "").replaceAll("_", " ")}</span>
                      <span className="block">{e.text}</span>
                      <span className="block text-xs muted">{`${formatDateTime(e.at)}${e.pilot?.name ? `, ${e.pilot.name}` : ""}`}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        ))}
      </div>
      {(chosen || writing) && (
        <LogDrawer title={writing ? "Write on the sheet" : chosen!.text ?? ""} onClose={close}>
          {writing ? <WriteOnSheet id={id} onWritten={() => setWriting(false)} /> : (
            <EntryDetail id={id} entry={chosen!} isHolder={isHolder} manages={manages} onAcknowledge={onAcknowledge} onDefer={onDefer} pending={pending} />
          )}
        </LogDrawer>
      )}
    </div>
  );
}

const NOTHING_JUDGED = "Nothing was judged on this flight (it may be from before the judgement began, or without a recording).";
const CREW_KINDS = new Set(["crew_defect", "crew_observation"]);

function SheetSeverity({ severity }: { severity?: string }) {
  if (!severity || severity === "note") return <span className="text-xs">note</span>;
  if (severity === "inspection" || severity === "warning") return <Chip tone={severityTone(severity)}>{severityLabel(severity)}</Chip>;
  return <Chip>{severity}</Chip>;
}

function MaintenanceLine({ entry }: { entry: TechLogEntry }) {
  const action = (entry.figures as Record<string, unknown> | undefined)?.action;
  const words = entry.kind === "job" ? `${typeof action === "string" ? capitalize(maintenanceLabel(action)) : ""}${entry.closed_by ? ` by ${entry.closed_by}` : ""}` : (entry.text ?? "");
  return <li>{`${words}, ${formatDateTime(entry.at)}`}</li>;
}

export type SheetFlight = Pick<Flight, "takeoff_icao" | "landing_icao" | "takeoff_utc" | "landing_utc" | "enroute_min" | "pilot" | "fuel_takeoff_lb" | "fuel_used_lb" | "crew">;

/** The technical log's sheet of one sector, as a crew reads it after the flight. */
export function TechLogSheet({ id, flightId, flight, reg, canWrite = false }: { id: string; flightId: string; flight: SheetFlight; reg: string; canWrite?: boolean }) {
  const log = useQuery(queries.techLog(id, flightId));
  const loading = log.isPending;
  // A failed read leaves the sheet as one with nothing on it.
  const entries = log.data?.items ?? [];
  const defects = sheetDefects(entries);
  const maintenance = entries.filter((e) => e.kind === "job" || e.kind === "oil_uplift");
  const seats = flight.crew ?? [];
  const facts: [string, string][] = [
    ["Registration", reg],
    ["Sector", `${flight.takeoff_icao || "----"} to ${flight.landing_icao || "----"}`],
    ["Off blocks, on blocks", `${formatDateTime(flight.takeoff_utc)}, ${formatDateTime(flight.landing_utc)} (${formatMinutes(flight.enroute_min ?? 0)})`],
    ["Crew", seats.length > 0 ? crewLine(seats) : flight.pilot || "not recorded"],
    ["Fuel", loading ? "…" : sheetFuelLine(entries, flight.fuel_takeoff_lb, flight.fuel_used_lb)],
  ];
  return (
    <section className="card grid gap-4" aria-labelledby="sheet-title" data-testid="tech-log-sheet">
      <div className="flex flex-wrap items-baseline gap-2">
        <h3 id="sheet-title" className="font-semibold">Aircraft technical log</h3>
        <span className="text-sm muted">Sheet of this sector</span>
      </div>
      <dl className="grid gap-x-4 gap-y-1 text-sm sm:grid-cols-[12rem_1fr]" data-testid="sheet-facts">
        {facts.map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="muted">{label}</dt>
            <dd className="m-0 tnum">{value}</dd>
          </div>
        ))}
      </dl>
      <div>
        <h4 className="kicker">Observations and defects</h4>
        {loading ? (
          <p className="text-sm mt-1">Loading…</p>
        ) : defects.length === 0 ? (
          <p className="text-sm mt-1" data-testid="sheet-nil">{entries.length === 0 ? `Nil. ${NOTHING_JUDGED}` : "Nil."}</p>
        ) : (
          <div className="overflow-x-auto">
            <table className="table mt-1 text-sm" data-testid="sheet-defects">
              <thead>
                <tr><th scope="col">Item</th><th scope="col">Entry</th><th scope="col">Action taken</th></tr>
              </thead>
              <tbody>
                {defects.map((e, k) => (
                  <tr key={e.id}>
                    <td className="tnum align-top">{k + 1}</td>
                    <td className="align-top">
                      <span className="flex flex-wrap items-center gap-1">
                        <SheetSeverity severity={e.severity} />
                        {CREW_KINDS.has(e.kind ?? "") && <Chip>crew</Chip>}
                        <span className="mono">{(e.component ?? "").replaceAll("_", " ")}</span>
                      </span>
                      <span className="block">{e.text}</span>
                      {CREW_KINDS.has(e.kind ?? "") && e.pilot?.name && <span className="block text-xs muted">{`reported by ${e.pilot.name}`}</span>}
                    </td>
                    <td className="align-top">{entryOutcome(e)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {canWrite && (
        <section className="card" aria-labelledby="sheet-write" data-testid="sheet-write">
          <h4 id="sheet-write" className="font-semibold">Write on the sheet</h4>
          <div className="mt-2"><WriteOnSheet id={id} /></div>
        </section>
      )}
      {maintenance.length > 0 && (
        <div>
          <h4 className="kicker">Maintenance</h4>
          <ul className="grid gap-1 text-sm mt-1" data-testid="sheet-maintenance">
            {maintenance.map((e) => <MaintenanceLine key={e.id} entry={e} />)}
          </ul>
        </div>
      )}
      <p className="text-xs muted">Written by the platform from the flight's recording, as a crew writes it after the flight, and by the crew who had the aircraft; the maintenance lines name who did the job.</p>
    </section>
  );
}
