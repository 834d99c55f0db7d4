// After a return: the way to what it produced, or to the returns waiting when it was held.
import { useQueryClient } from "@tanstack/react-query";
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
  | { kind: "done"; reg: string; outcome: ReturnOutcome; airframeId: string | null; flightId: string | null; trouble: string | null }
  | { kind: "held"; reg: string; error: string };

const TROUBLE = "The logbook could not be read just now; open it when the platform answers.";

export function AfterReturn() {
  const host = useHost();
  const { latest } = useHostEvents();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const handled = useRef(0);
  const [note, setNote] = useState<Note | null>(null);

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
    setNote({ kind: "done", reg, outcome, airframeId, flightId, trouble });
    if (airframeId && flightId) void navigate({ to: "/airframes/$id/flights/$fid" as never, params: { id: airframeId, fid: flightId } as never });
    else if (airframeId && !trouble) void navigate({ to: "/airframes/$id/ledger" as never, params: { id: airframeId } as never });
  }

  if (!host || !note) return null;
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
          <HandoverCall id={note.airframeId} {...(note.reg ? { reg: note.reg } : {})} />
        </div>
      )}
    </div>
  );
}
