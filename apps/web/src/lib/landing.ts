// The landing page's fixed content: the sample technical log, the component board and the questions.
export type Severity = "note" | "warning" | "inspection";

export interface Sector {
  date: string;
  route: string;
  time: string;
  landing: string;
  severity: Severity;
  remark: string;
}

export const SECTORS: readonly Sector[] = [
  { date: "26 Oct", route: "LIMF to LSGG", time: "0:41", landing: "firm, 1.6 g, 430 ft/min", severity: "note", remark: "Within limits; the windshield is gathering bugs." },
  { date: "27 Oct", route: "LSGG to LFPB", time: "1:02", landing: "normal, 1.2 g, 210 ft/min", severity: "note", remark: "Oil quantity read from the servicing tank: 11.6 L." },
  { date: "28 Oct", route: "LFPB to LIML", time: "1:14", landing: "hard, 1.9 g, 710 ft/min", severity: "inspection", remark: "Hard landing: gear and tyre inspection due before the next flight." },
  { date: "29 Oct", route: "LIML to LOWI", time: "0:58", landing: "normal, 1.3 g, 260 ft/min", severity: "warning", remark: "Vmo exceeded for 6 s in the descent." },
  { date: "30 Oct", route: "LOWI to EGGW", time: "1:36", landing: "normal, 1.1 g, 180 ft/min", severity: "note", remark: "The 400-hour inspection is due in a few hours." },
  { date: "31 Oct", route: "EGGW to LIMF", time: "1:21", landing: "firm, 1.5 g, 400 ft/min", severity: "note", remark: "APU ran 0:40 on the ground; the cabin is getting dirty." },
];

export const FIRST_SECTORS = 3;
export const ADDED_SECTORS = SECTORS.length - FIRST_SECTORS;

export function shownSectors(flown: number): Sector[] {
  return SECTORS.slice(0, FIRST_SECTORS + Math.max(0, Math.min(ADDED_SECTORS, flown)));
}

const minutes = (time: string) => {
  const [h, m] = time.split(":");
  return Number(h) * 60 + Number(m);
};
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function totalsLine(rows: readonly Sector[]): string {
  const hours = rows.reduce((s, r) => s + minutes(r.time), 0) / 60;
  const inspections = rows.filter((r) => r.severity === "inspection").length;
  const warnings = rows.filter((r) => r.severity === "warning").length;
  return `${hours.toFixed(1)} h · ${plural(rows.length, "sector")} · ${plural(inspections, "inspection")} due · ${plural(warnings, "warning")}`;
}

export function severityWord(severity: Severity): string {
  return severity === "inspection" ? "inspection due" : severity;
}

export interface BoardRow {
  name: string;
  count: string;
  life: string;
  state: string;
  tone: "ok" | "warn" | "bad";
  detail: string;
}

export const BOARD: readonly BoardRow[] = [
  { name: "Tyres", count: "118 landings", life: "of 300", state: "in service", tone: "ok", detail: "Each landing wears them; a hard one wears them more." },
  { name: "Brakes", count: "96 applications", life: "of 1200", state: "in service", tone: "ok", detail: "Counted at every stop the recorder sees." },
  { name: "Engine 1 oil", count: "11.6 L", life: "of 12", state: "in service", tone: "ok", detail: "Read from the servicing tank at load; the platform models the burn between returns." },
  { name: "Landing gear", count: "1 open", life: "hard landing", state: "inspection due", tone: "bad", detail: "The 710 ft/min landing of 28 Oct opened an inspection: the aircraft is grounded until it is done." },
  { name: "APU", count: "2:14 h", life: "0 starts today", state: "in service", tone: "ok", detail: "Hours and starts come from the aircraft's own counters." },
  { name: "Oxygen", count: "1,650 psi", life: "of 1,850", state: "watch", tone: "warn", detail: "The bottle is read at load, every ten minutes and at the end of a flight." },
  { name: "400-hour inspection", count: "396.8 h", life: "of 400", state: "due soon", tone: "warn", detail: "The programme counts flight hours; the next pilot sees it coming." },
  { name: "Fuel pump, left", count: "weak", life: "since 28 Oct", state: "failure", tone: "bad", detail: "Weak parts fail first when faults are rolled at a return; an MEL deferral keeps the aircraft flying." },
];

export const OPEN_BOARD_ROW = 3;

export interface Question {
  q: string;
  a: string;
}

export const QUESTIONS: readonly Question[] = [
  { q: "Is it a sharing tool or a fleet manager?", a: "Both. A few friends share one aircraft, and the platform keeps its record like an operator would: the bookings, the logbook, the technical log, the wear and the failures." },
  { q: "Do I have to share?", a: "No. An airframe can stay yours alone; you still get its logbook, its wear and its record. Sharing is a choice you make per airframe." },
  { q: "Which aircraft?", a: "The Hot Start Challenger 650 in X-Plane 12, for now. Each shared copy is one airframe with its own registration and history." },
  { q: "Does it touch my add-on's files?", a: "It never modifies them. The app copies whole airframe folders in and out, only while X-Plane is closed, and keeps a backup of every booking." },
  { q: "What if my PC crashes in flight?", a: "The booking waits for you. If X-Plane is gone for too long the booking ends and nothing of that flight is returned; the aircraft stays as it was before." },
  { q: "Can a pilot cheat the logbook?", a: "The lines are written from the aircraft's own recorder and checked against its limits at every return. What the platform will not record, it refuses." },
  { q: "What does it cost?", a: "Nothing during the beta." },
  { q: "Is it finished?", a: "No. It is in beta and changes often. The record can be restored to an earlier entry by the administrators if something goes wrong." },
];

/** The questions as schema.org FAQ data, with the very words the page shows. */
export function questionsStructuredData(questions: readonly Question[] = QUESTIONS): string {
  return JSON.stringify({
    "@context": "https://schema.org",
    "@type": "FAQPage",
    mainEntity: questions.map((x) => ({ "@type": "Question", name: x.q, acceptedAnswer: { "@type": "Answer", text: x.a } })),
  });
}
