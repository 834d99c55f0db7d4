// A maintenance job under way, as the pages tell it before a booking: the aircraft is not to be
// flown until it is done, so every place that says it can be booked says so first.
import { capitalize, formatRemaining, maintenanceLabel } from "./format";

export interface JobUnderWay {
  action: string;
  completes_at: string;
}

/** The job while it runs; null without one or once its end has passed (it counts as done). */
export function jobUnderWay<J extends JobUnderWay>(job: J | null | undefined, now: number): J | null {
  if (!job) return null;
  const end = Date.parse(job.completes_at);
  return Number.isFinite(end) && end > now ? job : null;
}

/** "exterior wash, done in 12 min". */
export function serviceLine(job: JobUnderWay, now: number): string {
  return `${maintenanceLabel(job.action)}, done in ${formatRemaining(job.completes_at, now)}`;
}

/** The Book button's explanation while the job runs. */
export function serviceBookTip(job: JobUnderWay, now: number): string {
  return `${capitalize(serviceLine(job, now))}: the aircraft is not to be flown meanwhile; book it then`;
}

/** The record of the last job of each kind the condition keeps, by the job that writes it. */
export const LAST_JOB_RECORD: Record<string, string> = {
  wash_exterior: "last_wash_exterior",
  clean_windshield: "last_clean_windshield",
  clean_cabin: "last_clean_cabin",
  wipe_cockpit: "last_wipe_cockpit",
  detail_cockpit: "last_wipe_cockpit",
};
