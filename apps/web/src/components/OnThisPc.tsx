// What this PC holds of one airframe and what the pilot can do with it here. The return is never a
// button: the session returns the aircraft when X-Plane closes with it parked.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { queries } from "../api";
import { useHost, type Host } from "../host/adapter";
import { useHostEvents } from "../host/events";
import { bookedLine, checkoutLine, formatBytes, inProgressLine } from "../host/lines";
import { hostQueries } from "../host/queries";
import type { PublishInput, StatusRow } from "../host/types";
import { clockNow, useClockValue } from "../lib/clock";
import { platformEntry, type PlatformEntry } from "../lib/flightSteps";
import { MAINTENANCE } from "../lib/format";
import { serviceBookTip } from "../lib/service";
import {
  cancelBooking,
  cancelQuestion,
  cardFacts,
  checkoutRefusal,
  factsLine,
  handedNotesCount,
  handNote,
  maintainNote,
  needsInstall,
  nextSlotAlert,
  noteOutdated,
  openOwnSlot,
  releaseNote,
  rowFor,
  shownNote,
  statusLine,
  subscribeHandedNotes,
  takeHandedNote,
  unwatchedLine,
  watchNote,
  type CardFacts,
  type Note,
} from "../lib/localActions";
import { errorMessage } from "./ErrorNote";
import { ShareOverlay } from "./airframe/ShareDialog";
import { CancelQuestion } from "./CancelQuestion";
import { ClockText } from "./ClockText";
import { OpenSlotLine } from "./ScheduleBoard";
import { TransferBar } from "./TransferBar";
import { ReturnedFromHere } from "./Uploads";

export type { Note } from "../lib/localActions";

/** The one set of local commands of a page, with one note per airframe. */
export function useLocalActions() {
  const host = useHost() as Host;
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const info = useQuery(hostQueries.info(host));
  const events = useHostEvents();
  // The number of the newest session message: a note stands until a later message ends what it said.
  const seen = useRef(0);
  seen.current = events.latest?.seq ?? 0;
  const [notes, setNotes] = useState<Record<string, Note>>({});
  const [sharing, setSharing] = useState<StatusRow | null>(null);
  const note = useCallback(
    (hsUuid: string, ok: boolean, text: string, seq = seen.current) => setNotes((n) => ({ ...n, [hsUuid]: { ok, text, seq } })),
    [],
  );
  // A note that no longer holds ends, and its number stays: the session messages before it stay behind it.
  const end = useCallback(
    (hsUuid: string) => setNotes((n) => (n[hsUuid] ? { ...n, [hsUuid]: { ok: true, text: "", seq: n[hsUuid]!.seq } } : n)),
    [],
  );
  const refresh = () => {
    for (const key of ["host", "airframe", "airframes"]) void queryClient.invalidateQueries({ queryKey: [key] });
  };
  const failed = (hsUuid: string) => (reason: unknown) => note(hsUuid, false, errorMessage(reason));
  const refusedCheckout = (hsUuid: string) => (reason: unknown) => note(hsUuid, false, checkoutRefusal(errorMessage(reason)));
  const checkout = useMutation({
    mutationFn: async (hsUuid: string) => {
      // A session message that comes while the booking runs (a watch that ends at once) is newer
      // than the booking's note.
      const since = seen.current;
      const outcome = await host.checkout(hsUuid, true);
      // The session starts only once the check-out has answered.
      const started = await host.flyStart(hsUuid).then(
        () => null,
        (reason: unknown) => errorMessage(reason),
      );
      return { outcome, started, since };
    },
    onSuccess: ({ outcome, started, since }, hsUuid) => {
      const now = clockNow();
      const written: Note =
        started === null
          ? { ok: true, text: checkoutLine(outcome, now), seq: since }
          : {
              ok: false,
              text: `${bookedLine(outcome, now)}. The watch did not start: ${started}. Start it again from the airframe's page, or Corvane will not upload the aircraft when you close X-Plane.`,
              seq: since,
            };
      note(hsUuid, written.ok, written.text, written.seq);
      // The pre-flight's own card shows it there, wherever the booking was made.
      handNote(hsUuid, written);
      refresh();
      void navigate({ to: `/airframes/${encodeURIComponent(outcome.lease.airframe_id ?? "")}/preflight` as never });
    },
    onError: (reason, hsUuid) => {
      refusedCheckout(hsUuid)(reason);
      refresh();
    },
  });
  const release = useMutation({
    mutationFn: (hsUuid: string) => cancelBooking(host, hsUuid, info.data?.session ?? null),
    onSuccess: (lease, hsUuid) => {
      setNotes((n) => ({ ...n, [hsUuid]: { ok: true, text: releaseNote(lease), seq: seen.current, free: true } }));
      refresh();
    },
    onError: (reason, hsUuid) => failed(hsUuid)(reason),
  });
  const fly = useMutation({ mutationFn: (hsUuid: string) => host.flyStart(hsUuid), onSuccess: refresh, onError: (r, u) => failed(u)(r) });
  const watch = useMutation({ mutationFn: (hsUuid: string) => host.watchStart(hsUuid), onSuccess: refresh, onError: (r, u) => failed(u)(r) });
  const maintain = useMutation({
    mutationFn: ({ hsUuid, action }: { hsUuid: string; action: string }) => host.maintain(hsUuid, action),
    onSuccess: (outcome, { hsUuid, action }) => {
      note(hsUuid, true, maintainNote(action, outcome));
      refresh();
    },
    onError: (reason, { hsUuid }) => failed(hsUuid)(reason),
  });
  const publish = useMutation({
    mutationFn: ({ hsUuid, input }: { hsUuid: string; input: PublishInput }) => host.publish(hsUuid, input),
    onSuccess: (out, { hsUuid }) => {
      const files = out.files ? ` with its files (${out.files.files} files, ${formatBytes(out.files.bytes)})` : "";
      note(hsUuid, true, `${out.reg}${out.name ? ` (${out.name})` : ""} is shared${files}.`);
      refresh();
    },
    onError: (reason, { hsUuid }) => failed(hsUuid)(reason),
  });
  const busy = [checkout, release, fly, watch, maintain, publish].some((m) => m.isPending);
  return { host, notes, note, end, busy, checkout, release, fly, watch, maintain, publish, sharing, setSharing };
}

export type LocalActions = ReturnType<typeof useLocalActions>;

export function OnThisPc({
  row,
  actions,
  meId,
  signedIn,
  compact = false,
  entry = "files",
  platformJob,
}: {
  row: StatusRow;
  actions: LocalActions;
  meId: string | null;
  signedIn: boolean;
  compact?: boolean;
  entry?: PlatformEntry;
  /** The job under way in the platform's record of the airframe, when the page holds that record. */
  platformJob?: { action: string; completes_at: string } | null;
}) {
  const info = useQuery(hostQueries.info(actions.host));
  const events = useHostEvents();
  const [asking, setAsking] = useState(false);
  const session = info.data?.session ?? null;
  // Only whether a job is under way depends on the time: the card renders again when that changes,
  // and the times it prints are parts of their own.
  const f = useClockValue((now) => cardFacts(row, session, meId, signedIn, actions.busy, now, platformJob), sameJob);
  useEffect(() => setAsking(false), [f.flying]);
  const transfer = events.transfers[row.uuid];
  const shown = shownNote(actions.notes[row.uuid], events.session, events.latest?.seq ?? 0, row.uuid);
  // "Booking cancelled" ends once the header shows another pilot's booking.
  const outdated = noteOutdated(shown, f);
  const note = outdated || shown?.text === "" ? null : shown;
  const endNote = actions.end;
  useEffect(() => {
    if (outdated) endNote(row.uuid);
  }, [outdated, endNote, row.uuid]);
  // In a table cell a button keeps its words on one line.
  const small = compact ? " btn-sm whitespace-nowrap" : "";
  const xplaneOpen = info.data?.xplane_open === true;
  const bookTip = useClockValue((now) =>
    f.unlisted
      ? "Unlisted: put it back on Corvane from its settings to book it"
      : f.other
        ? `${f.other.holder.name || f.other.holder.handle} has the aircraft; watch their flight, or wait until they are done`
        : f.inProgress
          ? serviceBookTip(f.inProgress, now)
          : xplaneOpen
            ? "X-Plane is open: close it to book the aircraft. The files are put in place only while X-Plane is closed."
            : undefined,
  );
  const install = f.published && f.heldHere && !compact && needsInstall(row, f, entry);
  // Said only once the program has told which session runs, and on the full card.
  const unwatched =
    !compact && info.data && f.published && f.heldHere && !f.flying
      ? (now: number) => unwatchedLine(row, session, now, { button: row.on_machine ? "Start the watch again" : install ? "Book the aircraft" : null }) ?? ""
      : null;
  const platform = row.platform as { name?: string | null } | null;
  const ownSlot = openOwnSlot(row);
  const slotAlert = nextSlotAlert(row, f.heldHere);
  return (
    <section className={compact ? "" : "card"} aria-label={compact ? undefined : `${row.reg} on this PC`} data-testid="on-this-pc">
      {!compact && (
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="font-semibold">{row.reg}</h2>
          {platform?.name && <span>{platform.name}</span>}
          <span className="muted">on this PC</span>
          {!row.is_parked && <span className="pill pill-warn">not parked</span>}
          {row.pending_outbox > 0 && <span className="pill">{`${row.pending_outbox} pending returns`}</span>}
          {row.local_conflicts > 0 && <span className="pill pill-bad">{`${row.local_conflicts} waiting for the owner`}</span>}
          {f.flying && <span className="pill pill-ok">session running</span>}
        </div>
      )}
      {!compact && (
        <p className="text-sm muted">{factsLine(row)}</p>
      )}
      <p className="text-sm mt-1" data-testid="on-this-pc-status">
        <ClockText read={(now) => statusLine(row, f, session, compact, now)} />
      </p>
      {unwatched && (
        <p className="alert mt-2" role="alert" data-testid="on-this-pc-unwatched">
          <ClockText read={unwatched} />
        </p>
      )}
      {!compact && ownSlot && (
        <div className="mt-1" data-testid="on-this-pc-slot">
          <OpenSlotLine slot={ownSlot} reg={row.reg} />
        </div>
      )}
      {!compact && slotAlert && (
        <p className="alert mt-2" role="alert" data-testid="on-this-pc-next-slot">
          {slotAlert}
        </p>
      )}
      <div className="flex flex-wrap gap-2 mt-2">
        {!f.published && f.personal && (
          <button type="button" className={`btn btn-primary${small}`} disabled={!f.canPublish} title={signedIn ? "Put this airframe on Corvane and get a link for your friends" : "Sign in first"} onClick={() => actions.setSharing(row)}>
            Share this airframe
          </button>
        )}
        {f.published && (!f.heldHere || install) && !(compact && f.other) && (
          <button
            type="button"
            className={`btn btn-primary${small}`}
            disabled={!f.canAct || Boolean(f.other) || xplaneOpen || f.unlisted || f.inProgress !== null}
            title={bookTip}
            onClick={() => actions.checkout.mutate(row.uuid)}
          >
            Book the aircraft
          </button>
        )}
        {f.published && !f.heldHere && row.on_machine && f.other && (
          <button
            type="button"
            className={`btn${compact ? " btn-primary" : ""}${small}`}
            disabled={!f.canAct || info.data?.read_only === true}
            title="Their state installed here read-only, their dirt live in your cockpit as they fly; nothing to book or return"
            onClick={() => actions.watch.mutate(row.uuid)}
          >
            Watch the flight
          </button>
        )}
        {f.published && f.heldHere && !compact && !f.flying && row.on_machine && (
          <button
            type="button"
            className="btn"
            disabled={!f.canAct || f.inProgress !== null}
            title={f.inProgress ? "The aircraft is being worked on; fly when the job is done" : "The watch uploads the aircraft when you close X-Plane parked; it started with the booking and is started again here"}
            onClick={() => actions.fly.mutate(row.uuid)}
          >
            Start the watch again
          </button>
        )}
        {f.published && f.heldHere && (!compact || !row.on_machine) && (
          <button type="button" className={`btn btn-danger${small}`} disabled={!f.canLeave} title="Nothing is written; the watch stops with the booking" onClick={() => setAsking(true)}>
            Cancel the booking
          </button>
        )}
      </div>
      {asking && (
        <CancelQuestion
          text={cancelQuestion(row.reg, watchNote(f.flying))}
          keepLabel={f.flying ? "Keep flying" : "Keep the booking"}
          onKeep={() => setAsking(false)}
          onCancel={() => {
            setAsking(false);
            actions.release.mutate(row.uuid);
          }}
        />
      )}
      {transfer && <TransferBar transfer={transfer} />}
      {!compact && f.heldHere && (
        <div className="mt-3">
          <span className="kicker mr-2">Maintenance</span>
          {f.inProgress ? (
            <span className="pill"><ClockText read={(now) => inProgressLine(f.inProgress!, now)} /></span>
          ) : (
            <span className="inline-flex flex-wrap gap-2">
              {MAINTENANCE.map((job) => (
                <button
                  key={job.action}
                  type="button"
                  className="btn btn-sm"
                  title={job.hint}
                  disabled={!signedIn || actions.busy || f.sessionElsewhere}
                  onClick={() => actions.maintain.mutate({ hsUuid: row.uuid, action: job.action })}
                >
                  {`${job.label}, ${job.duration}`}
                </button>
              ))}
            </span>
          )}
        </div>
      )}
      {note && (
        <p className={note.ok ? "notice mt-2" : "alert mt-2"} role={note.ok ? "status" : "alert"} data-testid="on-this-pc-note">
          {note.text}
        </p>
      )}
    </section>
  );
}

function sameJob(a: CardFacts, b: CardFacts): boolean {
  return a.inProgress === b.inProgress;
}

/** The full card on an airframe's page; nothing in a browser or when this PC has no row for it. */
export function AirframeOnThisPc({ id }: { id: string }) {
  const host = useHost();
  return host ? <AirframeCard id={id} host={host} /> : null;
}

function AirframeCard({ id, host }: { id: string; host: Host }) {
  const status = useQuery(hostQueries.status(host));
  const me = useQuery(queries.me());
  const actions = useLocalActions();
  const row = rowFor(status.data, id);
  // The page's own record of the airframe, read by its frame: a job under way there counts first.
  const detail = useQuery(queries.airframe(id));
  const platformJob = detail.data ? (detail.data.ledger.condition?.in_progress ?? null) : undefined;
  const handed = useSyncExternalStore(subscribeHandedNotes, handedNotesCount);
  const uuid = row?.uuid;
  const { note } = actions;
  useEffect(() => {
    if (!uuid) return;
    const taken = takeHandedNote(uuid);
    if (taken) note(uuid, taken.ok, taken.text, taken.seq);
  }, [uuid, handed, note]);
  if (!row) return null;
  return (
    <>
      <OnThisPc
        row={row}
        actions={actions}
        meId={me.data?.user.id ?? null}
        signedIn={Boolean(me.data)}
        entry={platformEntry(detail.data)}
        platformJob={platformJob}
      />
      {row.platform && <ReturnedFromHere host={host} hsUuid={row.uuid} />}
      <ShareOverlay actions={actions} />
    </>
  );
}
