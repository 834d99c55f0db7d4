// A time on screen as its own small part: the pages' clock renders it again when its text changes,
// and nothing around it.
import { useClockValue } from "../lib/clock";

export function ClockText({ read }: { read: (now: number) => string }) {
  return <>{useClockValue(read)}</>;
}
