// After a return: the way to what it produced, or to the returns waiting when it was held.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { queries } from "../api";
import { useHost, type Host } from "../host/adapter";
import { useHostEvents } from "../host/events";
import { hostQueries } from "../host/queries";
import type { ReturnOutcome, SessionMessage, StatusRow } from "../host/types";
import { doneParagraph, heldReason, regOf } from "../lib/afterReturn";
import { HandoverCall } from "./FlightSteps";
import { PathLink } from "./PathLink";

type Note =
  | {
      kind: "done";
      reg: string;
      outcome: ReturnOutcome;
      airframeId: string | null;
      flightId: string | null;
      trouble: string | null;
      /** The pilot signed in when the return came, and when the note was written. */
      pilot: string | null;
      at: number;
    }
  | { kind: "held"; reg: string; error: string };

const TROUBLE = "The logbook could not be read just now; open it when the platform answers.";

export function AfterReturn() {
  const host = useHost();
  const { latest } = useHostEvents();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const handled = useRef(0);
  const [note, setNote] = useState<Note | null>(null);
  const me = useQuery({ ...queries.me(), enabled: host !== null });
  // The note of a pilot's return ends when that pilot signs out (or another signs in): it is not
  // shown on the signed-out pages, nor again after the next sign-in.
  const signedIn = me.data === undefined ? undefined : (me.data?.user.id ?? null);
  const otherPilot = note?.kind === "done" && signedIn !== undefined && signedIn !== note.pilot;
  useEffect(() => {
    if (otherPilot) setNote(null);
  }, [otherPilot]);

  useEffect(() => {
    if (!host || !latest || latest.seq <= handled.current) return;
    handled.current = latest.seq;
    void follow(host, latest.message);
  });

  async function follow(h: Host, message: SessionMessage) {
    if (message.kind === "started" || message.kind === "watch_started") {
      setNote(null);
      return;
    }
    if (message.kind !== "done" && message.kind !== "failed") return;
    if (message.kind === "done" && !message.outcome) return;
    let rows: StatusRow[] = [];
    try {
      rows = await queryClient.fetchQuery({ ...hostQueries.status(h), staleTime: 0 });
    } catch {
      rows = [];
    }
    const row = rows.find((r) => r.uuid === message.hs_uuid);
    const reg = row?.reg ?? (message.kind === "done" ? regOf(message.summary) : null) ?? "";
    if (message.kind === "failed") {
      if (!message.held) return;
      setNote({ kind: "held", reg, error: message.error });
      void queryClient.invalidateQueries({ queryKey: ["host"] });
      void navigate({ to: "/pc/returns" });
      return;
    }
    const outcome = message.outcome!;
    const airframeId = row?.local?.platform_id ?? row?.platform?.id ?? null;
    let flightId: string | null = null;
    let trouble: string | null = null;
    if (airframeId && outcome.flights_added > 0) {
      await queryClient.invalidateQueries({ queryKey: ["flights", airframeId] });
      try {
        const list = await queryClient.fetchQuery({ ...queries.flights(airframeId), staleTime: 0 });
        flightId = (list.items as { id: string }[])[0]?.id ?? null;
      } catch (reason) {
        console.warn("the logbook could not be read after the return", reason);
        trouble = TROUBLE;
      }
    }
    const pilot = queryClient.getQueryData(queries.me().queryKey)?.user.id ?? null;
    setNote({ kind: "done", reg, outcome, airframeId, flightId, trouble, pilot, at: Date.now() });
    if (airframeId && flightId) void navigate({ to: "/airframes/$id/flights/$fid" as never, params: { id: airframeId, fid: flightId } as never });
    else if (airframeId && !trouble) void navigate({ to: "/airframes/$id/ledger" as never, params: { id: airframeId } as never });
  }

  if (!host || !note || otherPilot) return null;
  if (note.kind === "held") {
    return (
      <div className="alert mb-4" role="status" data-testid="after-return-held">
        <h2 className="font-semibold">{note.reg ? `The return of ${note.reg} is waiting` : "The return is waiting"}</h2>
        <p className="mt-1">{heldReason(note.error)}</p>
        <p className="text-xs mt-1">{note.error}</p>
        <div className="mt-2 flex gap-2">
          <PathLink to="/pc/returns" className="btn">
            Returns waiting
          </PathLink>
          <button type="button" className="btn" onClick={() => setNote(null)}>
            Dismiss
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="card border-2 border-ok mb-4" role="status" data-testid="after-return-done">
      <h2 className="font-semibold">{note.reg ? `${note.reg} returned and everything was sent` : "The aircraft is returned and everything was sent"}</h2>
      <p className="mt-1">{doneParagraph(note.outcome, note.flightId, note.trouble)}</p>
      <div className="mt-2 flex gap-2">
        {note.airframeId && (
          <PathLink to={`/airframes/${encodeURIComponent(note.airframeId)}/ledger`} className="btn">
            The logbook
          </PathLink>
        )}
        <button type="button" className="btn" onClick={() => setNote(null)}>
          Dismiss
        </button>
      </div>
      {note.airframeId && (
        <div className="mt-3">
          <DueHandover id={note.airframeId} reg={note.reg} pilot={note.pilot} since={note.at} />
        </div>
      )}
    </div>
  );
}

/**
 * The handover call of the note, while the return is still the last: once the platform's record,
 * read after the note was written, names another pilot as the last to return, the handover is theirs.
 */
function DueHandover({ id, reg, pilot, since }: { id: string; reg: string; pilot: string | null; since: number }) {
  const detail = useQuery(queries.airframe(id));
  const last = detail.data?.ledger.last_pilot?.id ?? null;
  if (detail.data && detail.dataUpdatedAt >= since && last !== null && last !== pilot) return null;
  return <HandoverCall id={id} {...(reg ? { reg } : {})} />;
}
