// The flight the others watch: the aircraft on its route, its card, who watches and who is aboard.
import { FIRST_PILOT, SECOND_PILOT } from "./Masthead";
import { measured, PLANE_TOP, place } from "./motion";
import { altitudeText, counter, dash, SCENE_FONT, useScene, type Builder } from "./scene";

export const THIRD_PILOT = "Ines";
const ROUTE = "M500 320 C 430 250 300 260 250 190 S 140 90 100 80";

const build: Builder = (q, _svg, reduced, gsap) => {
  const route = q(".wt-route")[0] as SVGPathElement | undefined;
  const trail = q(".wt-trail")[0] as SVGPathElement | undefined;
  const plane = q(".wt-plane")[0];
  const pills = q(".wt-pill");
  const phase = q(".wt-phase")[0];
  const phaseBg = q(".wt-phase-bg")[0];
  const alt = counter(q(".wt-alt")[0], altitudeText);
  const speed = counter(q(".wt-speed")[0], (n) => `${Math.round(n)} kt`);
  const setPhase = (cruising: boolean) => {
    if (phase) phase.textContent = cruising ? "cruising" : "climbing";
    // White on the blue, the ink on the amber: white on the amber would read at 2:1.
    phase?.setAttribute("fill", cruising ? "#fff" : "#0f1d35");
    phaseBg?.setAttribute("fill", cruising ? "#1d6ff2" : "#f2a93d");
  };
  if (!route || !trail) return;
  const length = dash(trail);
  trail.style.strokeDashoffset = String(length);
  const along = measured(route);
  if (reduced) {
    trail.style.strokeDashoffset = "0";
    const end = along(1);
    place(plane, end.x, end.y, end.angle);
    alt(37000);
    speed(441);
    setPhase(true);
    gsap.set(pills, { opacity: 1, y: 0 });
    return;
  }
  const p = { t: 0, alt: 1200, kt: 160 };
  const tl = gsap.timeline({ repeat: -1, repeatDelay: 1.4 });
  tl.call(() => {
    p.t = 0;
    p.alt = 1200;
    p.kt = 160;
    trail.style.strokeDashoffset = String(length);
    const start = along(0);
    place(plane, start.x, start.y, start.angle);
    gsap.set(pills, { opacity: 0, y: 6 });
    alt(1200);
    speed(160);
    setPhase(false);
  }, [], 0);
  tl.to(p, {
    t: 1, duration: 9, ease: "none",
    onUpdate: () => {
      const at = along(p.t);
      place(plane, at.x, at.y, at.angle);
      trail.style.strokeDashoffset = String(length * (1 - p.t));
    },
  }, 0.4);
  tl.to(p, { alt: 37000, kt: 441, duration: 5.5, ease: "power1.inOut", onUpdate: () => { alt(p.alt); speed(p.kt); } }, 0.4);
  tl.to(pills[0] ?? {}, { opacity: 1, y: 0, duration: 0.5, ease: "power2.out" }, 2.4);
  tl.to(pills[1] ?? {}, { opacity: 1, y: 0, duration: 0.5, ease: "power2.out" }, 4.8);
  tl.call(() => setPhase(true), [], 6.0);
  tl.to({}, { duration: 0.6 }, 9.6);
  return [tl];
};

function Pill({ y, text, dot }: { y: number; text: string; dot: string }) {
  return (
    <g transform={`translate(330 ${y})`}>
      <g className="wt-pill" opacity={0}>
        <rect width={250} height={28} rx={14} fill="#fff" stroke="#e3e8f0" />
        <circle cx={16} cy={14} r={5} fill={dot} />
        <text x={30} y={19} fontSize={13} fill="#0f1d35">{text}</text>
      </g>
    </g>
  );
}

export function WatchScene() {
  const ref = useScene(build);
  return (
    <svg ref={ref} viewBox="0 0 600 400" className="scene" role="img" fontFamily={SCENE_FONT}
      aria-label={`N650SB climbs out of LIMF towards LSGG with ${FIRST_PILOT} flying it; ${SECOND_PILOT} watches the flight on the map and ${THIRD_PILOT} is aboard in the right seat.`}>
      <rect width={600} height={400} rx={16} fill="#dfe9f3" />
      <path d="M0 220 C 120 180 200 260 320 230 S 520 300 600 260 V400 H0 Z" fill="#cfdccb" />
      <path d="M0 0 H260 C 220 60 120 90 0 120 Z" fill="#cfdccb" />
      <path d="M380 120 C 420 100 470 110 480 140 C 470 170 410 170 380 150 Z" fill="#b7d0ea" />
      <path className="wt-route" d={ROUTE} fill="none" stroke="#8a97aa" strokeWidth={2} strokeDasharray="6 6" />
      <path className="wt-trail" d={ROUTE} fill="none" stroke="#1d6ff2" strokeWidth={3} strokeLinecap="round" style={{ strokeDasharray: 9999, strokeDashoffset: 9999 }} />
      {/* The codes clear of what comes over them: the pills at LIMF, the aircraft once at LSGG. */}
      <text x={510} y={292} fontSize={13} fontWeight={700} fill="#0f1d35">LIMF</text>
      <text x={60} y={60} fontSize={13} fontWeight={700} fill="#0f1d35">LSGG</text>
      <g className="wt-plane" transform="translate(500 320) rotate(-135)">
        <path d={PLANE_TOP} fill="#0f1d35" />
      </g>
      <g transform="translate(24 250)">
        <rect width={270} height={130} rx={12} fill="#fff" stroke="#e3e8f0" />
        <text x={16} y={28} fontSize={16} fontWeight={700} fill="#0f1d35">N650SB</text>
        <rect className="wt-phase-bg" x={100} y={12} width={84} height={22} rx={11} fill="#f2a93d" />
        <text className="wt-phase" x={112} y={28} fontSize={12} fill="#0f1d35">climbing</text>
        <text x={16} y={58} fontSize={10} letterSpacing={1} fill="#5b6b82">ALTITUDE</text>
        <text className="wt-alt" x={16} y={78} fontSize={16} fontWeight={700} fill="#0f1d35">1,200 ft</text>
        <text x={140} y={58} fontSize={10} letterSpacing={1} fill="#5b6b82">SPEED</text>
        <text className="wt-speed" x={140} y={78} fontSize={16} fontWeight={700} fill="#0f1d35">160 kt</text>
        <text x={16} y={110} fontSize={12} fill="#5b6b82">{`${FIRST_PILOT} is flying it, from LIMF`}</text>
      </g>
      <Pill y={300} text={`${SECOND_PILOT} is watching`} dot="#2fb673" />
      <Pill y={340} text={`${THIRD_PILOT} aboard, right seat`} dot="#f2a93d" />
    </svg>
  );
}
