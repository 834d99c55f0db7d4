import { useQuery } from "@tanstack/react-query";
import { createFileRoute, useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import type { Slot } from "@tdw/api-client";
import { queries } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { ScheduleBoard, SlotCard, SlotHistory, SlotPopover, useTicking, type HalfHour, type Lane } from "../components/ScheduleBoard";
import { booksRole, managesRole } from "../lib/airframe";
import { addMinutes, countdown, dayStartUtc, inWords, isoUtc, localClockOf, OWN_COLOUR, parseUtcDay, utcClock, utcDayLabel, utcDayText } from "../lib/schedule";

function SchedulePage() {
  const { day } = Route.useSearch();
  const navigate = useNavigate({ from: "/schedule" });
  const now = useTicking();
  const me = useQuery(queries.me());
  const today = dayStartUtc(now);
  const shown = parseUtcDay(day) ?? today;
  const from = isoUtc(shown);
  const to = isoUtc(addMinutes(shown, 24 * 60));
  const schedule = useQuery({ ...queries.schedule(from, to), enabled: Boolean(me.data) });
  const [half, setHalf] = useState<HalfHour | null>(null);
  const [picked, setPicked] = useState<{ slotId: string; laneId: string } | null>(null);
  if (me.isPending) return null;
  if (!me.data) return <div className="page"><p>Sign in to see the schedule.</p></div>;
  const meId = me.data.user.id;
  const lanes: Lane[] = (schedule.data?.airframes ?? []).map((a) => ({
    id: a.id,
    reg: a.reg,
    name: a.name,
    manages: managesRole(a.your_role),
    canBook: booksRole(a.your_role),
    booking: a.booking ?? null,
    slots: a.slots,
  }));
  const go = (d: Date) => void navigate({ search: { day: utcDayText(d) } });
  const isToday = shown.getTime() === today.getTime();
  const mine = lanes
    .flatMap((lane) => lane.slots.filter((s) => s.yours && (s.state === "planned" || s.state === "open")).map((slot) => ({ lane, slot })))
    .sort((a, b) => (a.slot.starts_at < b.slot.starts_at ? -1 : 1))[0];
  const pickedLane = picked ? lanes.find((l) => l.id === picked.laneId) : undefined;
  const pickedSlot: Slot | undefined = pickedLane?.slots.find((s) => s.id === picked!.slotId);
  return (
    <div className="page" data-testid="schedule-page">
      <h1 className="page-title">Schedule</h1>
      <p className="muted">Every time is UTC. Click a free half hour to book it: the aircraft is yours when it opens.</p>
      <p className="text-sm tnum">{`${utcClock(now)} UTC · ${localClockOf(now)} on your clock`}</p>
      <nav className="flex items-center gap-2 mt-3" aria-label="Day">
        <button type="button" className="btn btn-sm" aria-label="The day before" onClick={() => go(addMinutes(shown, -24 * 60))}>‹</button>
        <button type="button" className={isToday ? "btn btn-sm btn-page-active" : "btn btn-sm"} onClick={() => go(today)}>
          {isToday ? `Today, ${utcDayLabel(shown)}` : utcDayLabel(shown)}
        </button>
        <button type="button" className="btn btn-sm" aria-label="The day after" onClick={() => go(addMinutes(shown, 24 * 60))}>›</button>
      </nav>
      <p className="flex gap-4 text-xs mt-2">
        <span><span className="inline-block w-3 h-3 rounded mr-1 align-middle" style={{ background: OWN_COLOUR }} aria-hidden="true" />you</span>
        <span><span className="inline-block w-3 h-3 rounded mr-1 align-middle bg-[#0f1d35]" aria-hidden="true" />flying now</span>
        <span><span className="inline-block w-3 h-3 rounded mr-1 align-middle border border-dashed" aria-hidden="true" />free, click to book</span>
      </p>
      <ErrorNote error={schedule.error} className="mt-2" />
      {schedule.data && (lanes.length === 0 ? (
        <p className="mt-3">No aircraft yet: the schedule shows the aircraft you are a member of.</p>
      ) : (
        <div className="mt-3">
          <ScheduleBoard
            lanes={lanes}
            dayStart={shown}
            now={now}
            meId={meId}
            picked={half}
            onBook={(h) => { setPicked(null); setHalf(h); }}
            onPick={(slot, lane) => { setHalf(null); setPicked({ slotId: slot.id, laneId: lane.id }); }}
          />
        </div>
      ))}
      {mine && (
        <button type="button" className="chip-row mt-3" onClick={() => { setHalf(null); setPicked({ slotId: mine.slot.id, laneId: mine.lane.id }); }}>
          <strong>Your slot</strong>
          {`${mine.lane.reg} · ${utcClock(new Date(mine.slot.starts_at))} UTC · ${mine.slot.state === "open" ? `booked for you · ${countdown(new Date(mine.slot.ends_at), now)} to start flying` : `yours when it opens, in ${inWords(new Date(mine.slot.starts_at), now)}`}`}
        </button>
      )}
      {half && <SlotPopover half={half} meId={meId} onClose={() => setHalf(null)} />}
      {pickedLane && pickedSlot && <SlotCard slot={pickedSlot} lane={pickedLane} now={now} onClose={() => setPicked(null)} />}
      <SlotHistory lanes={lanes} withDays={false} />
    </div>
  );
}

export const Route = createFileRoute("/schedule")({
  validateSearch: (search: Record<string, unknown>): { day: string } => ({
    day: typeof search.day === "string" && /^\d{4}-\d{2}-\d{2}$/.test(search.day) ? search.day : "",
  }),
  component: SchedulePage,
});
