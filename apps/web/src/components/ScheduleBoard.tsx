// A day of half-hour slots per airframe, the popover that books a free half hour, the card of one
// slot, the list of the slots that are over and the open-slot line of the On this PC card.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useEffect, useMemo, useState, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";
import type { Slot } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { useNow } from "../lib/clock";
import { pilotName } from "../lib/format";
import {
  addMinutes, countdown, freeStretches, historyWord, inWords, isoUtc, localClockOf, NOTICE_MIN, onTheCalendar, OWN_COLOUR, pct, pilotColour,
  SLOT_MIN, slotAtClick, utcClock, utcDayLabel, localDayLabel, type Span,
} from "../lib/schedule";
import { ErrorNote } from "./ErrorNote";

export { historyWord, onTheCalendar, pilotColour };

export interface Booking {
  holder?: { id?: string; name?: string; handle?: string };
  acquired_at?: string;
  flying?: boolean;
}

export interface Lane {
  id: string;
  reg: string;
  name?: string | null;
  manages: boolean;
  canBook: boolean;
  booking: Booking | null;
  slots: Slot[];
}

export interface HalfHour {
  lane: Lane;
  start: Date;
}

export const MINUTE_MS = 60_000;

/**
 * A clock read every second that renders again when it reaches the next `stepMs` (every second
 * by default; a page that shows no seconds passes a minute, and is not drawn again each second).
 */
export function useTicking(stepMs = 1000): Date {
  const now = useNow(stepMs);
  return useMemo(() => new Date(now), [now]);
}

export const FLYING = "#0f1d35";
const NOW_TEXT = "color-mix(in srgb, var(--color-bad) 50%, var(--color-ink))";

/** A pilot's colour as a tinted box with the colour's edge: the text stays in the ink colour. */
export function swatch(colour: string) {
  return { background: `color-mix(in srgb, ${colour} 28%, var(--color-paper))`, borderLeft: `4px solid ${colour}`, color: "var(--color-ink)" };
}

const holderName = (b: Booking) => b.holder?.name || b.holder?.handle || "";
const slotEnd = (s: Slot) => new Date(s.ends_at);

function box(start: Date, end: Date, dayStart: Date, min = 1) {
  const left = pct(start, dayStart);
  const width = Math.max(min, pct(end, dayStart) - left);
  return { left: `${left}%`, width: `${width}%` };
}

function Tag({ at, dayStart, text }: { at: Date; dayStart: Date; text: string }) {
  const left = pct(at, dayStart);
  return (
    <span className="absolute -top-5 text-[11px] whitespace-nowrap" style={left > 80 ? { right: `${100 - left}%` } : { left: `${left + 2}%` }}>
      {text}
    </span>
  );
}

function NowLabel({ at, text }: { at: number; text: string }) {
  return (
    <div className="relative h-4">
      <span className="absolute whitespace-nowrap font-semibold" style={{ color: NOW_TEXT, ...(at > 80 ? { right: `${100 - at}%` } : { left: `${at}%` }) }}>{text}</span>
    </div>
  );
}

function LaneRow({ lane, dayStart, now, meId, onBook, onPick, picked, compact }: {
  lane: Lane; dayStart: Date; now: Date; meId: string | null; compact: boolean;
  onBook(h: HalfHour): void; onPick(slot: Slot, lane: Lane): void; picked: HalfHour | null;
}) {
  const [hover, setHover] = useState<Date | null>(null);
  const dayEnd = addMinutes(dayStart, 24 * 60);
  const showNow = now >= dayStart && now < dayEnd;
  const calendar = lane.slots.filter((s) => onTheCalendar(s.state));
  const busy: Span[] = calendar.map((s) => ({ start: new Date(s.starts_at), end: slotEnd(s) }));
  const free = lane.canBook ? freeStretches(busy, dayStart, dayEnd, addMinutes(now, NOTICE_MIN)) : [];
  const running = calendar.some((s) => s.state === "open" || s.state === "flying");
  const b = lane.booking;
  const pickedHere = picked && picked.lane.id === lane.id ? picked.start : null;
  const at = (stretch: Span, event: MouseEvent<HTMLButtonElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    return slotAtClick(stretch, rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0);
  };
  const labelSub = b ? (b.flying ? ` · ${holderName(b)} is flying it` : ` · booked for ${holderName(b)}`) : "";
  return (
    <div className="grid grid-cols-[10rem_1fr] items-center gap-2 py-2 border-b border-[var(--color-line)]" data-testid={`lane-${lane.reg}`}>
      <div className="text-sm min-w-0">
        {compact ? (
          <span>{b ? (b.flying ? `${holderName(b)} flying` : `booked for ${holderName(b)}`) : "free"}</span>
        ) : (
          <>
            <Link to="/airframes/$id" params={{ id: lane.id }} title={`${lane.reg}'s page`} className="font-semibold underline">{lane.reg}</Link>
            <div className="text-xs muted truncate">{`${lane.name || "No name yet"}${labelSub}`}</div>
          </>
        )}
      </div>
      <div className="relative h-12 rounded bg-[var(--color-paper-2)]">
        {showNow && <div className="absolute inset-y-0 left-0 bg-black/10" style={{ width: `${pct(now, dayStart)}%` }} aria-hidden="true" />}
        {showNow && <div className="absolute inset-y-0 w-0.5 bg-[var(--color-bad)]" style={{ left: `${pct(now, dayStart)}%` }} aria-hidden="true" />}
        {showNow && b && b.acquired_at && !running && (
          <div
            className="absolute inset-y-1 rounded text-[11px] px-1 overflow-hidden whitespace-nowrap"
            style={{ ...box(new Date(b.acquired_at), now, dayStart), ...swatch(b.flying ? FLYING : pilotColour(b.holder?.id ?? "", meId)) }}
            title={`${holderName(b)} ${b.flying ? "is flying it" : "has it booked"} since ${utcClock(new Date(b.acquired_at))} UTC`}
          >
            {`${holderName(b)} ${b.flying ? "flying" : "booked"} since ${utcClock(new Date(b.acquired_at))}`}
          </div>
        )}
        {free.map((stretch) => (
          <button
            key={stretch.start.toISOString()}
            type="button"
            className="absolute inset-y-1 rounded border border-dashed border-[var(--color-line)] text-[11px] muted hover:bg-white/40"
            style={box(stretch.start, stretch.end, dayStart, 0.5)}
            aria-label={`${lane.reg}: free from ${utcClock(stretch.start)} to ${utcClock(stretch.end)} UTC, click to book a half hour`}
            onMouseMove={(e) => setHover(at(stretch, e))}
            onMouseLeave={() => setHover(null)}
            onFocus={(_: FocusEvent) => setHover(stretch.start)}
            onBlur={() => setHover(null)}
            onClick={(e) => onBook({ lane, start: e.detail === 0 ? stretch.start : at(stretch, e) })}
            onKeyDown={(e: KeyboardEvent) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                onBook({ lane, start: stretch.start });
              }
            }}
          >
            free
          </button>
        ))}
        {pickedHere && (
          <div className="absolute inset-y-1 rounded pointer-events-none" style={{ ...box(pickedHere, addMinutes(pickedHere, SLOT_MIN), dayStart), ...swatch(pilotColour(meId ?? "", meId)) }}>
            <Tag at={pickedHere} dayStart={dayStart} text={`booking ${utcClock(pickedHere)} to ${utcClock(addMinutes(pickedHere, SLOT_MIN))} UTC`} />
          </div>
        )}
        {hover && (!pickedHere || hover.getTime() !== pickedHere.getTime()) && (
          <div className="absolute inset-y-1 rounded pointer-events-none border-2" style={{ ...box(hover, addMinutes(hover, SLOT_MIN), dayStart), borderColor: pilotColour(meId ?? "", meId) }}>
            <Tag at={hover} dayStart={dayStart} text={`${utcClock(hover)} to ${utcClock(addMinutes(hover, SLOT_MIN))} UTC`} />
          </div>
        )}
        {calendar.map((s) => {
          const start = new Date(s.starts_at);
          const who = s.yours ? "you" : s.pilot?.name ?? "";
          const second = s.second_pilot?.name;
          return (
            <button
              key={s.id}
              type="button"
              className="absolute inset-y-1 rounded text-[11px] px-1 overflow-hidden text-left leading-tight"
              style={{ ...box(start, slotEnd(s), dayStart), ...swatch(pilotColour(s.yours && meId ? meId : s.pilot?.id ?? "", meId)), outline: s.state === "open" ? "2px solid var(--color-ink)" : undefined }}
              aria-label={`${s.yours ? "Your slot" : `${s.pilot?.name ?? ""}'s slot`} on ${lane.reg} at ${utcClock(start)} UTC${second ? `, with ${second} in the right seat` : ""}, ${s.state}`}
              onClick={() => onPick(s, lane)}
            >
              <span className="block truncate">{`${who}${second ? ` + ${second}` : ""}`}</span>
              <span className="block truncate">
                {`${utcClock(start)}${s.state === "open" ? ` · ${countdown(slotEnd(s), now)} to fly` : s.state === "flying" ? " · flying" : ""}`}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function ScheduleBoard({ lanes, dayStart, now, meId, onBook, onPick, picked, compact = false }: {
  lanes: Lane[]; dayStart: Date; now: Date; meId: string | null; onBook(h: HalfHour): void; onPick(slot: Slot, lane: Lane): void;
  picked: HalfHour | null; compact?: boolean;
}) {
  const dayEnd = addMinutes(dayStart, 24 * 60);
  const showNow = now >= dayStart && now < dayEnd;
  return (
    <div className="card" data-testid="schedule-board">
      <div className="grid grid-cols-[10rem_1fr] gap-2 text-xs muted">
        <div className="self-end h-5">{compact ? utcDayLabel(dayStart) : "Your aircraft · hours UTC"}</div>
        <div>
          {/* The time now on a line of its own above the hours: over them it hid the one it fell on. */}
          {showNow && <NowLabel at={pct(now, dayStart)} text={`now ${utcClock(now)} UTC`} />}
          <div className="relative h-5">
            {Array.from({ length: 12 }, (_, i) => (
              <span key={i} className="absolute" style={{ left: `${(i / 12) * 100}%` }}>{String(i * 2).padStart(2, "0")}</span>
            ))}
          </div>
        </div>
      </div>
      {lanes.map((lane) => (
        <LaneRow key={lane.id} lane={lane} dayStart={dayStart} now={now} meId={meId} onBook={onBook} onPick={onPick} picked={picked} compact={compact} />
      ))}
    </div>
  );
}

const SCHEDULE_KEYS = [["schedule"], ["slots"], ["airframes"]];

function useInvalidate(keys: readonly (readonly unknown[])[]) {
  const queryClient = useQueryClient();
  return () => {
    for (const key of keys) void queryClient.invalidateQueries({ queryKey: key });
  };
}

export function SlotPopover({ half, meId, onClose }: { half: HalfHour; meId: string | null; onClose(): void }) {
  const { lane, start } = half;
  const end = addMinutes(start, SLOT_MIN);
  const members = useQuery(queries.members(lane.id, "active"));
  const [pilot, setPilot] = useState("");
  const [second, setSecond] = useState("");
  const invalidate = useInvalidate(SCHEDULE_KEYS);
  const book = useMutation({
    mutationFn: async () =>
      unwrap(
        await api.POST("/api/v1/airframes/{id}/slots", {
          params: { path: { id: lane.id } },
          body: {
            starts_at: isoUtc(start),
            ...(lane.manages && pilot !== "" && pilot !== meId ? { pilot_id: pilot } : {}),
            ...(second !== "" ? { second_pilot_id: second } : {}),
          },
        }),
      ),
    onSuccess: () => {
      invalidate();
      onClose();
    },
  });
  const list = members.data?.items ?? [];
  const pilots = list.filter((m) => m.role !== "guest" && m.id !== meId);
  const chosen = pilot === "" ? meId : pilot;
  const seconds = list.filter((m) => m.id !== chosen);
  const chosenName = pilot === "" ? "you" : pilotName(list.find((m) => m.id === pilot) ?? { handle: "" });
  const b = lane.booking;
  return (
    <section className="card mt-3" role="dialog" aria-label={`Book ${lane.reg}`} data-testid="slot-popover">
      <h3 className="font-semibold">{`Book ${lane.reg} · ${utcClock(start)} to ${utcClock(end)} UTC`}</h3>
      <p className="text-sm muted">{`${localDayLabel(start)} · ${localClockOf(start)} to ${localClockOf(end)} on your clock`}</p>
      <div className="flex flex-wrap gap-3 mt-2 text-sm">
        {lane.manages && (
          <label>Pilot
            <select className="select ml-2" value={pilot} onChange={(e) => setPilot(e.target.value)}>
              <option value="">You</option>
              {pilots.map((m) => <option key={m.id} value={m.id}>{pilotName(m)}</option>)}
            </select>
          </label>
        )}
        <label>Right seat
          <select className="select ml-2" value={second} onChange={(e) => setSecond(e.target.value)}>
            <option value="">Nobody</option>
            {seconds.map((m) => <option key={m.id} value={m.id}>{pilotName(m)}</option>)}
          </select>
        </label>
      </div>
      <p className="text-sm mt-2">
        {`${lane.manages ? `You manage ${lane.reg}: the pilot can be a member, and a second pilot can sit in the right seat. ` : "A second pilot can sit in the right seat. "}At ${utcClock(start)} UTC the aircraft is booked for ${chosenName}. Start X-Plane and fly by ${utcClock(end)}; from the page or the app, ten more minutes at a time, until ${utcClock(addMinutes(end, 30))}. Not flying by then: the booking lapses.`}
      </p>
      {b && (
        <p className="text-sm tone-warn mt-1">
          {`${holderName(b)} ${b.flying ? "is flying it now" : "has it booked now"}, since ${b.acquired_at ? utcClock(new Date(b.acquired_at)) : ""} UTC. Still out at ${utcClock(start)}? Your slot waits for the aircraft and lapses at ${utcClock(end)} if it is not back by then.`}
        </p>
      )}
      <div className="flex gap-2 mt-2">
        <button type="button" className="btn btn-primary" disabled={book.isPending} onClick={() => book.mutate()}>Book the slot</button>
        <button type="button" className="btn" onClick={onClose}>Not now</button>
      </div>
      <ErrorNote error={book.error} className="mt-2" />
    </section>
  );
}

export function SlotCard({ slot, lane, now, onClose }: { slot: Slot; lane: Lane; now: Date; onClose(): void }) {
  const invalidate = useInvalidate(SCHEDULE_KEYS);
  const extend = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/slots/{sid}/extend", { params: { path: { sid: slot.id } } })),
    onSuccess: invalidate,
  });
  const cancel = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/slots/{sid}/cancel", { params: { path: { sid: slot.id } } })),
    onSuccess: () => {
      invalidate();
      onClose();
    },
  });
  const start = new Date(slot.starts_at);
  const end = slotEnd(slot);
  const own = slot.yours === true;
  const pilot = slot.pilot?.name ?? "";
  const extended = slot.extended_min ?? 0;
  const pill =
    slot.state === "open"
      ? <span className="pill pill-ok">{own ? "booked for you" : `booked for ${pilot}`}</span>
      : slot.state === "planned"
        ? <span className="pill">{own ? "your slot" : `${pilot}'s slot`}</span>
        : <span className="pill pill-warn">{slot.state}</span>;
  return (
    <section className="card mt-3" aria-label={`${lane.reg} slot`} data-testid="slot-card">
      <div className="flex items-center gap-2">
        {pill}
        <button type="button" className="btn btn-sm ml-auto" aria-label="Close" onClick={onClose}>×</button>
      </div>
      <p className="mt-2 font-semibold">{`${lane.reg} · ${utcClock(start)} to ${utcClock(end)} UTC`}</p>
      <p className="text-sm muted">
        {`${localDayLabel(start)} · ${localClockOf(start)} to ${localClockOf(end)} on your clock${slot.second_pilot?.name ? ` · ${slot.second_pilot.name} in the right seat` : ""}${slot.booked_by && slot.booked_by.id !== slot.pilot?.id ? ` · booked by ${slot.booked_by.name}` : ""}`}
      </p>
      {slot.state === "open" && (
        <div className="mt-2">
          <p className="text-sm">{own ? "Start X-Plane and fly within" : "To start flying"}</p>
          <p className="text-3xl font-semibold tnum" data-testid="slot-countdown">{countdown(end, now)}</p>
          {own && <p className="text-sm muted">{`${extended} of 30 minutes added. You are present on this page, so you can keep it ten more minutes at a time. The booking is cancelled from the app on your PC, where the files are.`}</p>}
        </div>
      )}
      {slot.state === "planned" && (
        <p className="text-sm mt-2">{`${own ? "Yours when it opens" : "Opens"} in ${inWords(start, now)}: the aircraft is booked for ${own ? "you" : pilot} then.`}</p>
      )}
      <div className="flex flex-wrap items-center gap-2 mt-2">
        {slot.state === "open" && own && extended < 30 && (
          <button type="button" className="btn btn-primary" disabled={extend.isPending} onClick={() => extend.mutate()}>Ten more minutes</button>
        )}
        {slot.state === "open" && own && extended >= 30 && <span className="text-sm">An hour is the most a slot can hold.</span>}
        {slot.state === "planned" && slot.can_cancel && (
          <button type="button" className="btn btn-danger" disabled={cancel.isPending} onClick={() => cancel.mutate()}>Cancel the slot</button>
        )}
        <Link to="/airframes/$id" params={{ id: lane.id }} className="underline text-sm">{`See ${lane.reg}`}</Link>
      </div>
      <ErrorNote error={extend.error ?? cancel.error} className="mt-2" />
    </section>
  );
}

export function SlotHistory({ lanes, withDays }: { lanes: Lane[]; withDays: boolean }) {
  const over = lanes
    .flatMap((lane) => lane.slots.filter((s) => !onTheCalendar(s.state)).map((slot) => ({ lane, slot })))
    .sort((a, b) => (a.slot.starts_at < b.slot.starts_at ? -1 : a.slot.starts_at > b.slot.starts_at ? 1 : 0));
  if (over.length === 0) return null;
  return (
    <section className="mt-4" aria-label="Earlier" data-testid="slot-history">
      <h3 className="kicker">Earlier</h3>
      <ul className="grid gap-1 text-sm mt-1">
        {over.map(({ lane, slot }) => {
          const start = new Date(slot.starts_at);
          return (
            <li key={slot.id} className="flex items-center gap-2">
              <span className="inline-block w-3 h-3 rounded opacity-40" style={{ background: slot.yours ? OWN_COLOUR : pilotColour(slot.pilot?.id ?? "", null) }} aria-hidden="true" />
              <Link to="/airframes/$id" params={{ id: lane.id }} className="underline">{lane.reg}</Link>
              <span>{`${withDays ? `${utcDayLabel(start)} · ` : ""}${utcClock(start)} to ${utcClock(slotEnd(slot))} UTC`}</span>
              <span>{`${slot.yours ? "you" : slot.pilot?.name ?? ""}${slot.second_pilot?.name ? ` + ${slot.second_pilot.name}` : ""} · ${historyWord(slot)}`}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function OpenSlotLine({ slot, reg }: { slot: Pick<Slot, "id" | "starts_at" | "ends_at" | "extended_min">; reg: string }) {
  const now = useTicking();
  const invalidate = useInvalidate([["host"], ["airframes"], ["schedule"]]);
  const extend = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/slots/{sid}/extend", { params: { path: { sid: slot.id } } })),
    onSuccess: invalidate,
  });
  return (
    <div className="text-sm">
      <span>{`booked for you by your slot since ${utcClock(new Date(slot.starts_at))} UTC · start X-Plane and fly within `}</span>
      <span className="tnum font-semibold">{countdown(new Date(slot.ends_at), now)}</span>
      {(slot.extended_min ?? 0) < 30 ? (
        <button type="button" className="btn btn-sm ml-2" aria-label={`Keep ${reg} ten more minutes`} disabled={extend.isPending} onClick={() => extend.mutate()}>Ten more minutes</button>
      ) : (
        <span className="ml-2">an hour at most</span>
      )}
      <ErrorNote error={extend.error} className="mt-1" />
    </div>
  );
}
