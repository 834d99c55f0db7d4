// The flight of the pilot who has the aircraft, step by step, and the hand-over to the next pilot.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useState, type FormEvent } from "react";
import { api, queries, unwrap } from "../api";
import { useHost, type Host } from "../host/adapter";
import { useHostEvents } from "../host/events";
import { transferLine } from "../host/lines";
import { hostQueries } from "../host/queries";
import { clockNow, useClockValue } from "../lib/clock";
import { flightSteps, handoverWritten, nextStep, platformEntry, type Booking, type LastReturn, type OnPc, type Step } from "../lib/flightSteps";
import { rowFor } from "../lib/localActions";
import { ErrorNote } from "./ErrorNote";

export const HANDOVER_MIN = 3;
export const HANDOVER_MAX = 1000;

/** The time of this user's latest hand-over on the airframe, or null; the log is read only when asked. */
export function useHandoverAt(id: string, meId: string | null, ask: boolean): string | null {
  const log = useQuery({ ...queries.techLog(id), enabled: ask && meId !== null });
  const items = log.data?.items ?? [];
  let latest: string | null = null;
  for (const e of items) {
    if (e.kind !== "handover" || e.pilot?.id !== meId || !e.at) continue;
    if (latest === null || e.at > latest) latest = e.at;
  }
  return latest;
}

function useOnPc(host: Host | null, id: string): OnPc | null {
  const status = useQuery({ ...hostQueries.status(host!), enabled: host !== null });
  const info = useQuery({ ...hostQueries.info(host!), enabled: host !== null });
  const events = useHostEvents();
  if (!host) return null;
  const row = rowFor(status.data, id);
  if (!row) return { installed: null, onMachine: false, transfer: null, watching: false };
  const transfer = events.transfers[row.uuid];
  return {
    installed: row.local?.installed?.seq ?? null,
    onMachine: row.on_machine,
    transfer: transfer ? transferLine(transfer) : null,
    // Until the program has said which session runs, nothing is said of the watch being off.
    watching: info.data ? info.data.session?.hs_uuid === row.uuid : true,
  };
}

const sameSteps = (a: readonly Step[] | null, b: readonly Step[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((s, i) => s.text === b[i]!.text && s.state === b[i]!.state && s.title === b[i]!.title));

export function FlightSteps({ id, reg, booking, meId, last }: { id: string; reg: string; booking: Booking | null; meId: string | null; last: LastReturn }) {
  const host = useHost();
  const onPc = useOnPc(host, id);
  const askHandover = !booking && meId !== null && last.pilotId === meId;
  const handoverAt = useHandoverAt(id, meId, askHandover);
  const detail = useQuery({ ...queries.airframe(id), enabled: host !== null });
  // Their texts tell times in minutes and hours: the list renders again when a text changes.
  const steps = useClockValue((now) => flightSteps(booking, meId, reg, last, onPc, handoverAt, now, host ? platformEntry(detail.data) : "files"), sameSteps);
  if (!steps) return null;
  const returned = steps[0]!.text === "";
  return (
    <section className="card" aria-label={returned ? "Your flight, returned" : "Your flight, step by step"} data-testid="flight-steps">
      <div className="flex items-baseline justify-between gap-2">
        <h2 className="font-semibold">{returned ? "Your flight, returned" : "Your flight, step by step"}</h2>
        <span className="text-xs muted">{returned ? "one thing left for the next pilot" : "ticked as you go; the app and the platform do the rest"}</span>
      </div>
      <ol className="steps mt-3" aria-label={`Your flight with ${reg}, step by step`}>
        {steps.map((s, i) => (
          <li key={s.key} className={s.state === "done" ? "step step-done" : "step step-todo"} data-state={s.state}>
            <span className="step-mark" aria-hidden="true">{s.state === "done" ? "✓" : String(i + 1)}</span>
            <div>
              <h3 className="font-semibold">
                {s.title}
                {s.state === "now" && <span className="tag tag-info ml-2">now</span>}
              </h3>
              {s.text && <p className={s.state === "now" ? "text-sm" : "text-sm muted"}>{s.text}</p>}
              {s.key === "preflight" && s.state === "now" && (
                <Link to={"/airframes/$id/preflight" as never} params={{ id } as never} className="btn btn-sm mt-1">Open the pre-flight</Link>
              )}
            </div>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function NextStep({ id, reg, booking, meId }: { id: string; reg: string; booking: Booking | null; meId: string | null }) {
  // The next step's words hold no time: the moment of this render is as good as any.
  const next = nextStep(flightSteps(booking, meId, reg, { pilotId: null, at: null, seq: null }, null, null, clockNow()));
  if (!booking || !next) return null;
  if (next.key === "preflight") {
    return <Link to={"/airframes/$id/preflight" as never} params={{ id } as never} className="underline text-sm">next: sign the pre-flight</Link>;
  }
  return <span className="text-sm">{booking.flying === true ? "you are flying it: close X-Plane parked and shut down when you are done" : "next: start X-Plane and fly"}</span>;
}

export function HandoverForm({ id, reg }: { id: string; reg?: string }) {
  const queryClient = useQueryClient();
  const [text, setText] = useState("");
  const [done, setDone] = useState<"written" | "nothing" | null>(null);
  const [again, setAgain] = useState(false);
  const after = (kind: "written" | "nothing") => {
    setText("");
    setDone(kind);
    for (const key of [["tech-log", id], ["maintenance", id], ["airframe", id]]) void queryClient.invalidateQueries({ queryKey: key });
  };
  const write = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/airframes/{id}/handover", { params: { path: { id } }, body: { text: text.trim() } })),
    onSuccess: () => after("written"),
  });
  const nothing = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/airframes/{id}/handover", { params: { path: { id } }, body: { text: "", nothing: true } })),
    onSuccess: () => after("nothing"),
  });
  if (done) {
    return (
      <div className="flex items-center gap-3" data-testid="handover-done">
        <span>{done === "written" ? "Handover written for the next pilot." : "Nothing to hand over, noted."}</span>
        <button type="button" className="btn btn-sm" onClick={() => { setDone(null); setAgain(true); }}>Write more</button>
      </div>
    );
  }
  const ready = text.trim().length >= HANDOVER_MIN && !write.isPending;
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (ready) write.mutate();
  };
  return (
    <form onSubmit={onSubmit} className="grid gap-2" data-testid="handover-form">
      <label>
        <span className="font-semibold">{`Handover${reg ? ` of ${reg}` : ""}, for the next pilot`}</span>
        <span className="block text-sm muted">
          What they should know before they fly: how the aircraft behaved, a defect you noticed, where you left it, what is left in the tanks. It goes on the sheet
          of your last sector and on their pre-flight.
        </span>
        <textarea className="textarea w-full mt-1" rows={4} maxLength={HANDOVER_MAX} value={text} onChange={(e) => setText(e.target.value)}
          placeholder="Left windshield heat slow to come on after start. 3,200 kg on arrival, chocks in at the stand." />
      </label>
      <div className="flex gap-2">
        <button type="submit" className="btn btn-primary" disabled={!ready}>Write the handover</button>
        {!again && <button type="button" className="btn" disabled={nothing.isPending} onClick={() => nothing.mutate()}>Nothing to hand over</button>}
      </div>
      <ErrorNote error={write.error ?? nothing.error} />
    </form>
  );
}

export function HandoverCall({ id, reg }: { id: string; reg?: string }) {
  return (
    <section className="card card-highlight" aria-label="The handover for the next pilot" data-testid="handover-call">
      <span className="tag tag-info">Now</span>
      <h2 className="font-semibold mt-1">Your handover for the next pilot</h2>
      <p className="text-sm muted">
        The flight is in. A few lines on how the aircraft behaved, what you noticed and where you left it; or say there is nothing to hand over. The next pilot
        reads it on their pre-flight.
      </p>
      <div className="mt-3">
        <HandoverForm id={id} {...(reg ? { reg } : {})} />
      </div>
    </section>
  );
}

export function HandoverBlock({ id, reg, meId, booked, last }: { id: string; reg?: string; meId: string | null; booked: boolean; last: Pick<LastReturn, "pilotId" | "at"> }) {
  const ask = !booked && meId !== null && last.pilotId === meId && last.at !== null;
  const handoverAt = useHandoverAt(id, meId, ask);
  if (!ask || handoverWritten(handoverAt, last.at!)) return null;
  return <HandoverCall id={id} {...(reg ? { reg } : {})} />;
}
