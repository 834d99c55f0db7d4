// The visitor's introduction to the platform: the face of the home page for somebody signed out in a
// plain browser. Its content is fixed; it loads nothing from the platform.
import { memo, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import {
  BOARD, FIRST_SECTORS, OPEN_BOARD_ROW, QUESTIONS, questionsStructuredData, severityWord, shownSectors, totalsLine, ADDED_SECTORS,
} from "../lib/landing";
import { PathLink } from "./PathLink";
import { FleetScene } from "./scenes/FleetScene";
import { LandingScene } from "./scenes/LandingScene";
import { Masthead } from "./scenes/Masthead";
import { WatchScene } from "./scenes/WatchScene";
import { WearScene } from "./scenes/WearScene";
import { SignIn } from "./SignIn";

const DOWNLOAD = "/releases/latest/companion.msi";

/** Adds `is-in` to the section the first time it comes into view (at once without an observer). */
function useReveal<T extends Element>() {
  const ref = useRef<T | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (typeof IntersectionObserver === "undefined") {
      el.classList.add("is-in");
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          entry.target.classList.add("is-in");
          observer.unobserve(entry.target);
        }
      },
      { rootMargin: "0px 0px -10% 0px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return ref;
}

/**
 * A part of the page below the masthead, hydrated on its own: React hydrates each such boundary
 * after the masthead, in short slices, instead of the whole page in one long task.
 */
function Later({ children }: { children: ReactNode }) {
  return <Suspense fallback={null}>{children}</Suspense>;
}

function Chapter(props: { id?: string; tone: "plain" | "paper" | "dark"; side: ReactNode; children?: ReactNode; label: string }) {
  return (
    <Later>
      <ChapterBody {...props} />
    </Later>
  );
}

function ChapterBody({ id, tone, side, children, label }: { id?: string; tone: "plain" | "paper" | "dark"; side: ReactNode; children?: ReactNode; label: string }) {
  const ref = useReveal<HTMLElement>();
  return (
    <section ref={ref} id={id} className={`enter landing-band landing-${tone}`} aria-label={label}>
      <div className="landing-axis">
        <div className="landing-side">{side}</div>
        <div className="landing-main">{children}</div>
      </div>
    </section>
  );
}

function Figure({ children, caption, light }: { children: ReactNode; caption: string; light?: boolean }) {
  return (
    <figure className="scene-frame">
      {children}
      <figcaption className={light ? "text-sm mt-2 landing-caption-light" : "text-sm mt-2 muted"}>{caption}</figcaption>
    </figure>
  );
}

export function RecordSheet() {
  const [flown, setFlown] = useState(0);
  const rows = shownSectors(flown);
  const done = flown >= ADDED_SECTORS;
  return (
    <div className="record-sheet" data-testid="record-sheet">
      <div className="flex items-baseline justify-between gap-3 flex-wrap">
        <div>
          <span className="font-mono font-bold">N650SB</span> <span className="font-semibold">Technical log</span>
        </div>
        <span className="text-sm tnum" data-testid="record-totals">{totalsLine(rows)}</span>
      </div>
      <table className="record-table mt-3">
        <thead>
          <tr>
            <th scope="col">Date</th>
            <th scope="col">Sector</th>
            <th scope="col">Time</th>
            <th scope="col">Landing</th>
            <th scope="col">Entry</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={r.date} className={i >= FIRST_SECTORS ? "record-new" : undefined}>
              <td data-label="Date">{r.date}</td>
              <td data-label="Sector">{r.route}</td>
              <td data-label="Time" className="tnum">{r.time}</td>
              <td data-label="Landing">{r.landing}</td>
              <td data-label="Entry">
                <span className={`tag ${r.severity === "inspection" ? "tag-bad" : r.severity === "warning" ? "tag-warn" : "tag-info"}`}>{severityWord(r.severity)}</span>{" "}
                {r.remark}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="mt-3 flex items-center gap-3 flex-wrap">
        <button type="button" className="btn btn-primary" disabled={done} onClick={() => setFlown((n) => Math.min(ADDED_SECTORS, n + 1))}>
          {done ? "Three sectors flown" : "Fly a sector"}
        </button>
        <span className="text-xs muted">A sample. On the platform the lines are written for you, from the aircraft's own recorder.</span>
      </div>
    </div>
  );
}

function ComponentBoard() {
  const [open, setOpen] = useState(OPEN_BOARD_ROW);
  return (
    <ul className="board" aria-label="Components of N650SB">
      {BOARD.map((row, i) => (
        <li key={row.name} className="board-row">
          <button type="button" className="board-button" aria-expanded={open === i} aria-controls={`board-${i}`} onClick={() => setOpen(i)}>
            <span className="font-semibold">{row.name}</span>
            <span className="tnum">{row.count}</span>
            <span className="board-life">{row.life}</span>
            <span className={`board-state board-${row.tone}`}>{row.state}</span>
          </button>
          {open === i && (
            <p id={`board-${i}`} className="board-detail text-sm">
              {row.detail}
            </p>
          )}
        </li>
      ))}
    </ul>
  );
}

const NOTES_LEFT = [
  ["The landing", "Every touchdown is read from the recorder: the sink rate, the load, the verdict."],
  ["The hours", "Block times add up sector by sector, and the programme counts them down."],
  ["The wear", "Bugs, dirt and tyres wear as the aircraft is flown, and stay for the next pilot."],
] as const;
const NOTES_RIGHT = [
  ["The limits", "Speeds, loads and temperatures are checked against the aircraft's own limits."],
  ["The sheet", "Each return writes one line: who flew, where, how it landed, what it left behind."],
  ["The jobs", "An inspection due grounds the aircraft until it is done on a parked aircraft."],
] as const;

function Notes({ notes }: { notes: readonly (readonly [string, string])[] }) {
  return (
    <div className="landing-notes">
      {notes.map(([title, text]) => (
        <div key={title} className="landing-note">
          <h3 className="font-semibold">{title}</h3>
          <p className="text-sm">{text}</p>
        </div>
      ))}
    </div>
  );
}

function LandingPage() {
  return (
    <div className="landing" data-testid="landing">
      <script type="application/ld+json" dangerouslySetInnerHTML={{ __html: questionsStructuredData().replace(/</g, "\\u003c") }} />
      <header className="landing-masthead">
        <Masthead />
        <div className="landing-axis">
          <p className="landing-side text-sm">Shared aircraft and fleet management for X-Plane 12. The Hot Start Challenger 650 is the only aircraft for now.</p>
          <div className="landing-main">
            <h1 className="landing-title">The shared aircraft that remembers</h1>
            <p className="landing-standfirst">
              A few pilots, one aircraft, one record. Book it, fly it in X-Plane 12 and hand it back: the next pilot finds it as you left it, with the hours, the
              landings, the wear and the failures written down.
            </p>
            <div className="mt-5 flex items-center gap-4 flex-wrap">
              <SignIn next="/" className="btn btn-primary btn-lg" />
              <a href="#how-it-works" className="underline">How it works</a>
            </div>
          </div>
        </div>
      </header>

      <Chapter id="how-it-works" tone="plain" label="How it works"
        side={
          <>
            <h2 className="landing-h2">Book, fly, return</h2>
            <p>One pilot has the aircraft at a time. The app on the PC moves it into X-Plane and back; the platform keeps everything in between.</p>
            <div className="landing-columns">
              <div><h3 className="font-semibold">Book</h3><p className="text-sm">Take a free aircraft or a slot. The app installs its newest state with X-Plane closed, after a backup.</p></div>
              <div><h3 className="font-semibold">Fly</h3><p className="text-sm">Sign the pre-flight and fly. The others watch it on the live map.</p></div>
              <div><h3 className="font-semibold">Return</h3><p className="text-sm">Park and close X-Plane. The app sends the aircraft back and the log gains a line.</p></div>
            </div>
          </>
        }>
        <Figure caption="The fleet page: who has which aircraft, and what waits for you."><FleetScene /></Figure>
      </Chapter>

      <Chapter id="the-record" tone="paper" label="The record"
        side={
          <>
            <h2 className="landing-h2">Judged like an operator does</h2>
            <p>Each return is read from the aircraft's own recorder and checked against its limits. A firm landing is a note; a hard one grounds the aircraft. Press the button and fly a sector.</p>
            <Figure caption="Two landings, two verdicts."><LandingScene /></Figure>
          </>
        }>
        <div className="landing-record">
          <Notes notes={NOTES_LEFT} />
          <RecordSheet />
          <Notes notes={NOTES_RIGHT} />
        </div>
      </Chapter>

      <Chapter id="maintenance" tone="dark" label="Wear and failures"
        side={
          <>
            <h2 className="landing-h2">It wears, it fails, it gets dirty</h2>
            <p>Tyres, brakes, oil and oxygen are counted; weak parts fail first; bugs gather on the windshield until somebody washes it.</p>
            <Figure caption="Three sectors of bugs, then a wash." light><WearScene /></Figure>
          </>
        }>
        <ComponentBoard />
      </Chapter>

      <Chapter id="live" tone="plain" label="The flight the others watch"
        side={
          <>
            <h2 className="landing-h2">The others see it fly</h2>
            <p>While you fly, the others follow the aircraft on the live map: where it is, how high, how fast, and who is aboard.</p>
          </>
        }>
        <Figure caption="A flight as the others watch it."><WatchScene /></Figure>
      </Chapter>

      <Chapter id="sharing" tone="paper" label="Sharing and privacy" side={<h2 className="landing-h2">Yours, shared as you choose</h2>}>
        <p>An owner chooses who may fly: just the owner, friends with a link, anyone who asks and is approved, or anyone signed in. Captains help run it; the record stays whole.</p>
        <p className="mt-3">
          You choose what the others see of you: your name or your handle, every member or the owner and the captains only.{" "}
          <PathLink to="/privacy" className="underline">How your data is kept</PathLink>
        </p>
      </Chapter>

      <Chapter id="what-you-need" tone="plain" label="What you need" side={<h2 className="landing-h2">Three parts, installed once</h2>}>
        <p>The website keeps the aircraft's state and its logbook; the app on your PC moves the aircraft in and out of X-Plane; the plug-in shows who has it and draws the wear in the cockpit.</p>
        <p className="mt-3">
          You need X-Plane 12.1.4 or later on Windows, macOS or Linux, a Discord account and the Hot Start Challenger 650.{" "}
          <PathLink to="/guide" className="underline">Getting started</PathLink>, or{" "}
          <a href={DOWNLOAD} className="underline" target="_blank" rel="noopener noreferrer">download the app for Windows</a>.
        </p>
      </Chapter>

      <Later>
        <Questions />
      </Later>
      <Later>
        <Closing />
      </Later>
    </div>
  );
}

function Questions() {
  const ref = useReveal<HTMLElement>();
  return (
    <section ref={ref} id="questions" className="enter landing-questions" aria-label="Questions">
      <h2 className="landing-h2-large">Questions</h2>
      {QUESTIONS.map((x) => (
        <div key={x.q} className="landing-question">
          <h3 className="font-semibold text-lg">{x.q}</h3>
          <p>{x.a}</p>
        </div>
      ))}
    </section>
  );
}

function Closing() {
  const ref = useReveal<HTMLElement>();
  return (
    <section ref={ref} className="enter landing-closing" aria-label="Sign in">
      <p className="landing-closing-line">One aircraft, a few friends, one record that remembers everything.</p>
      <SignIn next="/" className="btn btn-primary btn-lg" />
    </section>
  );
}

/**
 * The page takes nothing from the home route, so the route's renders after the hydration (the
 * pilot read from the cache instead of the prerender's visitor, in one task that cannot be cut)
 * leave it as it stands.
 */
export const Landing = memo(LandingPage);
