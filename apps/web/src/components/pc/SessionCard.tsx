// The session the program runs on this PC: its heading, stop and cancel, and its events.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useHost, type Host } from "../../host/adapter";
import { useHostEvents } from "../../host/events";
import { hostQueries } from "../../host/queries";
import type { AppInfo, SessionView, StatusRow } from "../../host/types";
import { cancelBooking, cancelQuestion, unwatchedLine, watchNote } from "../../lib/localActions";
import { useFollowEnd } from "../../lib/followEnd";
import { failureLine, lastFailure } from "../../lib/sessionEnd";
import { messageLine } from "../../lib/thisPc";
import { CancelQuestion } from "../CancelQuestion";
import { ClockText } from "../ClockText";
import { errorMessage } from "../ErrorNote";
import { PathLink } from "../PathLink";
import { TransferBar } from "../TransferBar";

const WATCH_NOTE =
  "Watching a flight installs the state of whoever has the aircraft here read-only (X-Plane closed), then writes the dirt of their flight into your cockpit every five seconds. Nothing to book or return: it ends with their flight or when you stop, and the next aircraft you book replaces the files.";
const FLIGHT_NOTE =
  "A session keeps the aircraft yours, renews that every minute, watches X-Plane and the airframe folder, and uploads the aircraft once X-Plane is closed (or the aircraft unloaded) and the files have been quiet for fifteen seconds. Close X-Plane when you are parked and shut down.";

/** The bookings this PC holds that no session serves: each says so, when it runs out, and where to start the watch again. */
function Unwatched({ rows, session }: { rows: readonly StatusRow[]; session: SessionView | null }) {
  if (rows.length === 0) return null;
  return (
    <div className="grid gap-2 mb-3" data-testid="session-unwatched">
      {rows.map((row) => {
        const id = row.local?.platform_id ?? row.platform?.id ?? null;
        return (
          <p key={row.uuid} className="alert" role="alert">
            <ClockText read={(now) => unwatchedLine(row, session, now, id ? { where: " on its page" } : { button: null }) ?? ""} />
            {id && (
              <>
                {" "}
                <PathLink to={`/airframes/${encodeURIComponent(id)}`} className="underline">{`Open ${row.reg}`}</PathLink>
              </>
            )}
          </p>
        );
      })}
    </div>
  );
}

export function SessionCard({ info }: { info: AppInfo }) {
  const host = useHost() as Host;
  const events = useHostEvents();
  const queryClient = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const session = info.session;
  const list = useFollowEnd<HTMLDivElement>(events.latest?.seq ?? 0);
  const stop = useMutation({
    mutationFn: () => host.flyStop(),
    onSuccess: () => {
      setError(null);
      void queryClient.invalidateQueries({ queryKey: ["host"] });
    },
    onError: (reason) => setError(errorMessage(reason)),
  });
  const cancel = useMutation({
    // The session's own airframe: the session stops first, then the booking is released.
    mutationFn: () => cancelBooking(host, session!.hs_uuid, session),
    onSuccess: () => {
      setError(null);
      void queryClient.invalidateQueries({ queryKey: ["host"] });
      void queryClient.invalidateQueries({ queryKey: ["airframes"] });
    },
    onError: (reason) => setError(errorMessage(reason)),
  });
  const status = useQuery(hostQueries.status(host));
  // A booking held here with nothing watching X-Plane for it (the program stopped mid-flight, or the
  // watch stopped): nothing renews it, and nothing returns the aircraft.
  const unwatched = (status.data ?? []).filter((r) => r.local?.lease && r.uuid !== session?.hs_uuid);
  if (!session && events.session.length === 0) {
    return unwatched.length > 0 ? (
      <Unwatched rows={unwatched} session={session} />
    ) : (
      <p className="muted" data-testid="session-none">Nothing is running. Book an aircraft on the Fleet and the companion watches X-Plane from here.</p>
    );
  }
  const busy = stop.isPending || cancel.isPending;
  const failure = lastFailure(events.session, Boolean(session));
  const transfer = session ? events.transfers[session.hs_uuid] : undefined;
  return (
    <div className="card" data-testid="session-card">
      <Unwatched rows={unwatched} session={session} />
      <div className="flex flex-wrap items-center gap-3">
        <h3 className="font-semibold">{session ? (session.watch ? `Watching the flight of ${session.reg}` : `Flying ${session.reg}`) : "The last session"}</h3>
        {session && <span className="pill pill-ok">session running</span>}
      </div>
      {session && (
        <div className="mt-3 flex flex-wrap gap-2">
          <button type="button" className="btn" disabled={busy} onClick={() => stop.mutate()}>
            {session.watch ? "Stop watching" : "Stop watching X-Plane (the aircraft stays yours)"}
          </button>
          {!session.watch && (
            <button type="button" className="btn btn-danger" disabled={busy} onClick={() => setAsking(true)}>
              Cancel the booking
            </button>
          )}
        </div>
      )}
      {session && !session.watch && asking && (
        <CancelQuestion
          text={cancelQuestion(session.reg, watchNote(true))}
          keepLabel="Keep flying"
          onKeep={() => setAsking(false)}
          onCancel={() => {
            setAsking(false);
            cancel.mutate();
          }}
        />
      )}
      {failure && (
        <p className="text-sm tone-bad mt-3" role="alert" data-testid="session-failed">
          {failureLine(failure)}
        </p>
      )}
      {error !== null && (
        <p className="text-sm tone-bad mt-3" role="alert" data-testid="session-error">
          {error}
        </p>
      )}
      {transfer && <TransferBar transfer={transfer} />}
      <p className="text-xs muted mt-3">{session?.watch ? WATCH_NOTE : FLIGHT_NOTE}</p>
      <div
        className="event-list mono text-xs mt-3"
        tabIndex={0}
        aria-label="The session's events"
        data-testid="session-events"
        ref={list.ref}
        onScroll={list.onScroll}
      >
        {events.session.length === 0 ? (
          <p>nothing yet</p>
        ) : (
          <ol className="list-decimal pl-[6ch]" /* room for markers of three digits, "300.", in the list's own font */>
            {events.session.map((message, i) => (
              <li key={i}>{messageLine(message)}</li>
            ))}
          </ol>
        )}
      </div>
    </div>
  );
}
