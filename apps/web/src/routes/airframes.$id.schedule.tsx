import { useQuery } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { useState } from "react";
import type { Slot } from "@tdw/api-client";
import { queries } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { MINUTE_MS, ScheduleBoard, SlotCard, SlotHistory, SlotPopover, useTicking, type HalfHour, type Lane } from "../components/ScheduleBoard";
import { booksRole, managesRole } from "../lib/airframe";
import { addMinutes, dayStartUtc, isoUtc, localClockOf, utcClock } from "../lib/schedule";


function AirframeSchedule() {
  const { id } = Route.useParams();
  // The days shown follow a clock of minutes; the page is drawn each second only while it shows
  // seconds (an open slot's time left, on the boards or on a slot's card).
  const today = dayStartUtc(useTicking(MINUTE_MS));
  const me = useQuery(queries.me());
  const af = useQuery(queries.airframe(id));
  const [days, setDays] = useState(3);
  const [half, setHalf] = useState<HalfHour | null>(null);
  const [picked, setPicked] = useState<{ slot: Slot; lane: Lane } | null>(null);
  const from = isoUtc(today);
  const to = isoUtc(addMinutes(today, days * 24 * 60));
  const slots = useQuery({ ...queries.airframeSlots(id, from, to), enabled: Boolean(me.data && af.data) });
  const showsSeconds = picked !== null || (slots.data?.items ?? []).some((s) => s.state === "open");
  const now = useTicking(showsSeconds ? 1000 : MINUTE_MS);
  if (me.isPending || af.isPending) return null;
  if (!me.data || !af.data) return <p>Sign in to see the schedule.</p>;
  const a = af.data;
  const role = a.your_role;
  const lease = a.lease;
  const lane: Lane = {
    id: a.id,
    reg: a.identity.reg,
    name: a.name,
    manages: managesRole(role),
    canBook: booksRole(role),
    booking: lease ? { holder: lease.holder, acquired_at: lease.acquired_at, flying: lease.flying } : null,
    slots: slots.data?.items ?? [],
  };
  const meId = me.data.user.id;
  const boards = (shown: Lane, onBook: (h: HalfHour) => void, onPick: (slot: Slot) => void) => (
    <div className="grid gap-3 mt-3">
      {Array.from({ length: days }, (_, i) => {
        const start = addMinutes(today, i * 24 * 60);
        const end = addMinutes(start, 24 * 60);
        const dayLane: Lane = {
          ...shown,
          booking: i === 0 ? shown.booking : null,
          slots: shown.slots.filter((s) => new Date(s.ends_at) > start && new Date(s.starts_at) < end),
        };
        return (
          <ScheduleBoard
            key={start.toISOString()}
            lanes={[dayLane]}
            dayStart={start}
            now={now}
            meId={meId}
            compact
            picked={half}
            onBook={onBook}
            onPick={onPick}
          />
        );
      })}
    </div>
  );
  return (
    <div data-testid="airframe-schedule">
      <h2 className="text-lg font-semibold">Schedule</h2>
      <p className="text-sm muted">{`Every time is UTC. Click a free half hour to book it: ${a.identity.reg} is yours when it opens.`}</p>
      <p className="text-sm tnum">{`${utcClock(now)} UTC · ${localClockOf(now)} on your clock`}</p>
      <ErrorNote error={slots.error} className="mt-2" />
      {slots.data ? (
        <div>{boards(lane, (h) => { setPicked(null); setHalf({ ...h, lane }); }, (slot) => { setHalf(null); setPicked({ slot, lane }); })}</div>
      ) : !slots.error && (
        // The same boards without their slots hold the room, unseen, until the slots come; then
        // they are only shown and filled, not drawn anew.
        <div className="invisible" aria-hidden="true" data-testid="schedule-room">{boards({ ...lane, slots: [] }, () => {}, () => {})}</div>
      )}
      {half && <SlotPopover half={half} meId={meId} onClose={() => setHalf(null)} />}
      {picked && (
        <SlotCard
          slot={lane.slots.find((s) => s.id === picked.slot.id) ?? picked.slot}
          lane={lane}
          now={now}
          onClose={() => setPicked(null)}
        />
      )}
      {days < 14 && <button type="button" className="btn mt-3" onClick={() => setDays(14)}>Show the two weeks</button>}
      <SlotHistory lanes={[lane]} withDays />
    </div>
  );
}

export const Route = createFileRoute("/airframes/$id/schedule")({ component: AirframeSchedule });
