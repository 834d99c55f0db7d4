// The masthead: one aircraft handed from one pilot to the next, as the record sees it.
import { useEffect, useRef, useState } from "react";
import { loadGsap, measured, place, PLANE_TOP } from "./motion";
import { counter, dash, hasGeometry, pauseUnseen, SCENE_FONT, whenSettled } from "./scene";

export const FIRST_PILOT = "Sam";
export const SECOND_PILOT = "Noor";

interface Layout {
  w: number;
  h: number;
  first: [number, number];
  second: [number, number];
  out: string;
  back: string;
  label: [number, number];
  waits: [number, number];
  tagHeight: number;
  sheet: [number, number];
  sheetWidth: number;
  size: number;
}

const START_HEADING = -162;
const SECOND_HEADING = 168;

export const LAYOUTS: Record<"wide" | "narrow", Layout> = {
  wide: {
    w: 1200, h: 420, first: [1050, 300], second: [150, 300],
    out: "M1050 300 C 860 70 420 60 150 300", back: "M150 300 C 420 410 800 400 1050 300",
    label: [-120, 84], waits: [40, 236], tagHeight: 36, sheet: [300, 236], sheetWidth: 600, size: 15,
  },
  narrow: {
    w: 600, h: 560, first: [510, 250], second: [90, 250],
    out: "M510 250 C 430 90 200 80 90 250", back: "M90 250 C 200 320 420 320 510 250",
    label: [-40, -62], waits: [100, 262], tagHeight: 34, sheet: [20, 330], sheetWidth: 560, size: 17,
  },
};

const WRITTEN = [
  { text: "24 Oct · LIMF to LSGG · 0:44 · normal, 1.2 g", remark: "within limits" },
  { text: "25 Oct · LSGG to LIMF · 0:47 · firm, 1.5 g", remark: "within limits" },
];
const NEW_LINES = [
  { text: "26 Oct · LIMF to LSGG · 0:42 · firm, 1.6 g", remark: "bugs on the windshield", pilot: FIRST_PILOT, band: "#e8f0fe", ink: "#123f8f" },
  { text: "27 Oct · LSGG to LIMF · 0:42 · normal, 1.2 g", remark: "within limits", pilot: SECOND_PILOT, band: "#fdf1dc", ink: "#7a4b00" },
];

function media(query: string): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(query).matches;
}

/** Whether this render hydrates prerendered markup: then the first render is the wide, moving one. */
function hydrating(): boolean {
  return typeof document === "undefined" || document.getElementById("root")?.hasAttribute("data-prerendered") === true;
}

function useMedia(query: string): boolean {
  const [matches, setMatches] = useState(() => (hydrating() ? false : media(query)));
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const list = window.matchMedia(query);
    setMatches(list.matches);
    const on = () => setMatches(list.matches);
    list.addEventListener("change", on);
    return () => list.removeEventListener("change", on);
  }, [query]);
  return matches;
}

function Field({ at, heading, code, city }: { at: [number, number]; heading: number; code: string; city: string }) {
  return (
    <g transform={`translate(${at[0]} ${at[1]})`}>
      <rect x={-34} y={-4} width={68} height={8} rx={2} fill="#1c3659" transform={`rotate(${heading})`} />
      <text y={30} textAnchor="middle" fill="#e8eef7" fontSize={15} fontWeight={700}>{code}</text>
      <text y={47} textAnchor="middle" fill="#8ea3c0" fontSize={12}>{city}</text>
    </g>
  );
}

function Tag({ name, colour, dot }: { name: string; colour: string; dot: string }) {
  const w = name.length * 8 + 30;
  return (
    <g>
      <rect x={-w / 2} y={-12} width={w} height={24} rx={12} fill="#0b1f3a" stroke={colour} strokeWidth={1.5} />
      <circle cx={-w / 2 + 12} cy={0} r={4} fill={dot} />
      <text x={-w / 2 + 22} y={5} fill="#fff" fontSize={13}>{name}</text>
    </g>
  );
}

export function Masthead() {
  const narrow = useMedia("(max-width: 899px)");
  const reduced = useMedia("(prefers-reduced-motion: reduce)");
  const ref = useRef<SVGSVGElement | null>(null);
  const L = LAYOUTS[narrow ? "narrow" : "wide"];

  useEffect(() => {
    const svg = ref.current;
    if (!hasGeometry(svg)) return;
    let cancelled = false;
    let made: { pause(): unknown; resume(): unknown; kill(): unknown }[] = [];
    const q = (s: string) => svg.querySelector(s);
    const out = q(".mh-route-out") as SVGPathElement;
    const back = q(".mh-route-back") as SVGPathElement;
    const trailOut = q(".mh-trail-out") as SVGPathElement;
    const trailBack = q(".mh-trail-back") as SVGPathElement;
    const plane = q(".mh-plane");
    const tag1 = q(".mh-tag1");
    const tag2 = q(".mh-tag2");
    const label = q(".mh-label");
    const lines = [q(".mh-new-0"), q(".mh-new-1")];
    const hours = counter(q(".mh-hours"), (n) => `${n.toFixed(1)} h`);
    const sectors = counter(q(".mh-sectors"), (n) => `${Math.round(n)} sectors`);
    const unseen = pauseUnseen(svg, () => made);
    // The markup is the loop's first frame: GSAP comes, and the loop starts, once the page has
    // loaded and its main thread is idle, so that neither competes with the page's own start.
    const cancelStart = whenSettled(() => void loadGsap().then((gsap) => {
      if (cancelled) return;
      const lenOut = dash(trailOut);
      const lenBack = dash(trailBack);
      trailOut.style.strokeDashoffset = String(lenOut);
      trailBack.style.strokeDashoffset = String(lenBack);
      // Both routes measured once; the frames of the loop read these tables.
      const routeOut = measured(out);
      const routeBack = measured(back);
      const landOut = routeOut(1);
      // The targets one by one, so that a tag missing from the drawing is not taken for one.
      const targets = [plane, tag1, tag2].filter((el): el is Element => el !== null);
      gsap.set(targets, { clearProps: "all" });
      if (reduced) {
        trailOut.style.strokeDashoffset = "0";
        trailOut.style.opacity = "0.35";
        trailBack.style.strokeDashoffset = "0";
        const end = routeBack(1);
        place(plane, end.x, end.y, START_HEADING + 180);
        place(tag2, end.x, end.y - L.tagHeight);
        gsap.set(tag2, { opacity: 1 });
        gsap.set(lines, { opacity: 1, y: 0 });
        hours(13.9);
        sectors(11);
        return;
      }
      const fly = (route: typeof routeOut, trail: SVGPathElement, length: number, tag: Element | null) => (p: { t: number }) => {
        const at = route(p.t);
        place(plane, at.x, at.y, at.angle);
        place(tag, at.x, at.y - L.tagHeight);
        trail.style.strokeDashoffset = String(length * (1 - p.t));
      };
      const pOut = { t: 0 };
      const pBack = { t: 0 };
      const turn = { a: landOut.angle };
      const tagGlide = { x: L.waits[0], y: L.waits[1] };
      const count = { h: 12.5, s: 9 };
      const writeCount = () => {
        hours(count.h);
        sectors(count.s);
      };
      const tl = gsap.timeline({ repeat: -1, repeatDelay: 1.6, defaults: { ease: "none" } });
      tl.call(() => {
        pOut.t = 0;
        pBack.t = 0;
        count.h = 12.5;
        count.s = 9;
        writeCount();
        const start = routeOut(0);
        place(plane, start.x, start.y, START_HEADING);
        place(tag1, start.x, start.y - L.tagHeight);
        place(tag2, L.waits[0], L.waits[1]);
        tagGlide.x = L.waits[0];
        tagGlide.y = L.waits[1];
        gsap.set(tag1, { opacity: 1 });
        gsap.set([tag2, label], { opacity: 0 });
        gsap.set(lines, { opacity: 0, y: 10 });
        trailOut.style.strokeDashoffset = String(lenOut);
        trailOut.style.opacity = "1";
        trailBack.style.strokeDashoffset = String(lenBack);
      }, [], 0);
      tl.to(pOut, { t: 1, duration: 7.5, ease: "power1.inOut", onUpdate: () => fly(routeOut, trailOut, lenOut, tag1)(pOut) }, 0.6);
      tl.to(lines[0] ?? {}, { opacity: 1, y: 0, duration: 0.7, ease: "power3.out" }, 8.4);
      tl.to(count, { h: 13.2, s: 10, duration: 1.2, ease: "power2.out", onUpdate: writeCount }, 8.5);
      tl.to(tag2, { opacity: 1, duration: 0.5, ease: "power2.out" }, 9.6);
      tl.to(label, { opacity: 1, duration: 0.4, ease: "power2.out" }, 9.8);
      tl.to(tag1, { opacity: 0, duration: 0.4 }, 10.4);
      tl.to(tagGlide, { x: landOut.x, y: landOut.y - L.tagHeight, duration: 0.6, ease: "power2.inOut", onUpdate: () => place(tag2, tagGlide.x, tagGlide.y) }, 10.4);
      tl.to(trailOut, { opacity: 0.35, duration: 0.6 }, 10.6);
      const backStart = routeBack(4 / back.getTotalLength());
      tl.call(() => {
        turn.a = landOut.angle;
      }, [], 11.2);
      tl.to(turn, { a: backStart.angle, duration: 0.8, ease: "power2.inOut", onUpdate: () => place(plane, landOut.x, landOut.y, turn.a) }, 11.2);
      tl.to(label, { opacity: 0, duration: 0.4 }, 11.4);
      tl.to(pBack, { t: 1, duration: 7.5, ease: "power1.inOut", onUpdate: () => fly(routeBack, trailBack, lenBack, tag2)(pBack) }, 12.2);
      tl.to(lines[1] ?? {}, { opacity: 1, y: 0, duration: 0.7, ease: "power3.out" }, 20.0);
      tl.to(count, { h: 13.9, s: 11, duration: 1.2, ease: "power2.out", onUpdate: writeCount }, 20.1);
      tl.to({}, { duration: 1.8 }, 21.3);
      const blink = gsap.timeline({ repeat: -1, repeatDelay: 1.1 });
      blink.to(q(".mh-light-red"), { opacity: 0.15, duration: 0.12, yoyo: true, repeat: 1 }, 0);
      blink.to(q(".mh-light-green"), { opacity: 0.15, duration: 0.12, yoyo: true, repeat: 1 }, 0.3);
      made = [tl, blink];
      unseen.apply();
    }));
    return () => {
      cancelled = true;
      cancelStart();
      unseen.stop();
      made.forEach((t) => t.kill());
    };
  }, [narrow, reduced, L]);

  const [sx, sy] = L.sheet;
  const lineH = L.size + 9;
  const sheetH = 52 + lineH * 4 + 8;
  const start = L.first;
  return (
    <svg
      ref={ref}
      key={narrow ? "narrow" : "wide"}
      viewBox={`0 0 ${L.w} ${L.h}`}
      className="masthead-scene"
      // A layer of its own: each frame of the loop repaints and hands over the drawing alone, not the page.
      style={{ willChange: "transform" }}
      role="img"
      aria-label={`One aircraft, two pilots in turn: ${FIRST_PILOT} flies it from Turin to Geneva and hands it over to ${SECOND_PILOT}, who flies it back. The trail is drawn behind it and the technical log gains a line at each landing.`}
      fontFamily={SCENE_FONT}
    >
      <rect width={L.w} height={L.h} fill="#0b1f3a" />
      <path className="mh-route-out" d={L.out} fill="none" stroke="#1c3659" strokeWidth={2} />
      <path className="mh-route-back" d={L.back} fill="none" stroke="#1c3659" strokeWidth={2} />
      <path className="mh-trail-out" d={L.out} fill="none" stroke="#3d85f2" strokeWidth={3} strokeLinecap="round" style={{ strokeDashoffset: 9999, strokeDasharray: 9999 }} />
      <path className="mh-trail-back" d={L.back} fill="none" stroke="#f2a93d" strokeWidth={3} strokeLinecap="round" style={{ strokeDashoffset: 9999, strokeDasharray: 9999 }} />
      <Field at={L.first} heading={START_HEADING} code="LIMF" city="Turin" />
      <Field at={L.second} heading={SECOND_HEADING} code="LSGG" city="Geneva" />
      {!reduced && (
        <g className="mh-label" opacity={0} transform={`translate(${L.second[0] + L.label[0]} ${L.second[1] + L.label[1]})`}>
          <rect width={200} height={28} rx={6} fill="#1d6ff2" />
          <text x={12} y={19} fill="#fff" fontSize={14}>{`handed over to ${SECOND_PILOT}`}</text>
        </g>
      )}
      <g className="mh-plane" transform={`translate(${start[0]} ${start[1]}) rotate(${START_HEADING})`}>
        <path d={PLANE_TOP} fill="#fff" />
        <circle className="mh-light-red" cx={-2} cy={-12} r={2} fill="#ff4d4d" />
        <circle className="mh-light-green" cx={-2} cy={12} r={2} fill="#3fcb84" />
      </g>
      {!reduced && (
        <g className="mh-tag1" transform={`translate(${start[0]} ${start[1] - L.tagHeight})`}>
          <Tag name={FIRST_PILOT} colour="#3d85f2" dot="#3fcb84" />
        </g>
      )}
      <g className="mh-tag2" opacity={0} transform={`translate(${L.waits[0]} ${L.waits[1]})`}>
        <Tag name={SECOND_PILOT} colour="#f2a93d" dot="#f2a93d" />
      </g>
      <g transform={`translate(${sx} ${sy})`} fontSize={L.size}>
        <rect width={L.sheetWidth} height={sheetH} rx={10} fill="#fff" />
        <text x={18} y={28} fill="#0f1d35" fontWeight={700}>N650SB</text>
        <text x={18 + L.size * 5.2} y={28} fill="#5b6b82">Technical log</text>
        <text className="mh-hours" x={L.sheetWidth - 130} y={28} fill="#0f1d35" textAnchor="end" fontWeight={600}>12.5 h</text>
        <text className="mh-sectors" x={L.sheetWidth - 18} y={28} fill="#0f1d35" textAnchor="end">9 sectors</text>
        <line x1={18} x2={L.sheetWidth - 18} y1={40} y2={40} stroke="#e3e8f0" />
        {WRITTEN.map((l, i) => (
          <text key={l.text} x={18} y={52 + lineH * i + L.size} fill="#5b6b82">
            {narrow ? l.text : `${l.text} · ${l.remark}`}
          </text>
        ))}
        {NEW_LINES.map((l, i) => (
          <g key={l.text} className={`mh-new-${i}`} opacity={0} transform="translate(0 10)">
            <rect x={10} y={52 + lineH * (i + 2) - 4} width={L.sheetWidth - 20} height={lineH} rx={4} fill={l.band} />
            <text x={18} y={52 + lineH * (i + 2) + L.size - 2} fill={l.ink}>
              {narrow ? `${l.text} · ${l.pilot}` : `${l.text} · ${l.remark} · ${l.pilot}`}
            </text>
          </g>
        ))}
      </g>
    </svg>
  );
}
