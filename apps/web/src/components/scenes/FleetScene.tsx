// The fleet page drawn: the first airframe goes from free to booked, flying and returned.
import { FIRST_PILOT, SECOND_PILOT } from "./Masthead";
import { PLANE_TOP } from "./motion";
import { chipWidth, counter, SCENE_FONT, useScene, type Builder } from "./scene";

const CHIP: Record<"free" | "booked" | "flying" | "shop", [string, string]> = {
  free: ["#dff5e8", "#0b5a2b"], booked: ["#fdefd2", "#7a4b00"], flying: ["#dbe8ff", "#123f8f"], shop: ["#e6ebf2", "#3b4a63"],
};
type ChipState = keyof typeof CHIP;

export const FLEET_STEPS: readonly { at: number; state: ChipState; label: string; who: string; line: string }[] = [
  { at: 0, state: "free", label: "available", who: "", line: "Nothing waits for you: book an aircraft." },
  { at: 1.8, state: "booked", label: "booked", who: `${FIRST_PILOT}, just now`, line: "Your pre-flight to sign, then start X-Plane." },
  { at: 4.6, state: "flying", label: "flying", who: `${FIRST_PILOT}, 0:12 in the air`, line: "You are flying it: the others watch it on the map." },
  { at: 9.2, state: "free", label: "returned, entry 11", who: `${FIRST_PILOT}, a moment ago`, line: "Your handover to write, for the next pilot." },
  { at: 12.4, state: "free", label: "available", who: "", line: "Nothing waits for you: book an aircraft." },
];
const FLYING = FLEET_STEPS[2]!;

function Chip({ x, y, state, label, className }: { x: number; y: number; state: ChipState; label: string; className?: string }) {
  const [bg, ink] = CHIP[state];
  return (
    <g className={className} transform={`translate(${x} ${y})`}>
      <rect className="fs-chip-bg" width={chipWidth(label, 8.2, 24)} height={24} rx={12} fill={bg} />
      <text className="fs-chip-text" x={12} y={16} fontSize={13} fill={ink}>{label}</text>
    </g>
  );
}

const build: Builder = (q, _svg, reduced, gsap) => {
  const chip = q(".fs-chip")[0];
  const bg = q(".fs-chip-bg")[0];
  const text = q(".fs-chip-text")[0];
  const who = q(".fs-who")[0];
  const line = q(".fs-line")[0];
  const plane = q(".fs-plane")[0];
  const hours = counter(q(".fs-hours")[0], (n) => `${n.toFixed(1)} h`);
  const show = (s: (typeof FLEET_STEPS)[number]) => {
    const [fill, ink] = CHIP[s.state];
    bg?.setAttribute("fill", fill);
    bg?.setAttribute("width", String(chipWidth(s.label, 8.2, 24)));
    text?.setAttribute("fill", ink);
    if (text) text.textContent = s.label;
    if (who) who.textContent = s.who;
    if (line) line.textContent = s.line;
  };
  if (!chip) return;
  if (reduced) {
    show(FLYING);
    return;
  }
  const h = { n: 13.2 };
  const tl = gsap.timeline({ repeat: -1, repeatDelay: 1.2 });
  for (const s of FLEET_STEPS) tl.call(() => show(s), [], s.at);
  tl.set(plane ?? {}, { opacity: 0, x: 0 }, 0);
  tl.to(plane ?? {}, { opacity: 1, duration: 0.4 }, 4.6);
  tl.to(plane ?? {}, { x: 150, duration: 4.2, ease: "power1.inOut" }, 4.6);
  tl.to(plane ?? {}, { opacity: 0, duration: 0.4 }, 8.6);
  tl.call(() => { h.n = 13.2; hours(13.2); }, [], 0);
  tl.to(h, { n: 13.9, duration: 1.0, ease: "power2.out", onUpdate: () => hours(h.n) }, 9.3);
  tl.to({}, { duration: 0.6 }, 13.8);
  tl.call(() => hours(13.2), [], 14.2);
  return [tl];
};

const ROWS = [
  { reg: "N650SB", name: "Hangar One", hours: "13.2 h" },
  { reg: "N263QS", name: "Hangar Two", hours: "48.7 h" },
  { reg: "N75TJ", name: "The blue one", hours: "131.0 h" },
];

export function FleetScene() {
  const ref = useScene(build);
  const first = FLEET_STEPS[0]!;
  return (
    <svg ref={ref} viewBox="0 0 600 400" className="scene" role="img" fontFamily={SCENE_FONT}
      aria-label={`The fleet page: ${FIRST_PILOT} books N650SB, flies it while the others watch, and returns it with a new entry in its log.`}>
      <rect width={600} height={400} rx={16} fill="#f3f5f9" />
      <path d="M24 86 H576" stroke="#e3e8f0" />
      <text x={24} y={44} fontSize={22} fontWeight={700} fill="#0f1d35">Fleet</text>
      <text x={24} y={68} fontSize={13} fill="#5b6b82">3 aircraft you fly</text>
      {ROWS.map((r, i) => (
        <g key={r.reg} transform={`translate(24 ${100 + i * 72})`}>
          <rect width={552} height={60} rx={10} fill="#fff" stroke="#e3e8f0" />
          <text x={16} y={26} fontSize={15} fontWeight={700} fill="#0f1d35">{r.reg}</text>
          <text x={16} y={45} fontSize={12} fill="#5b6b82">{r.name}</text>
          <text className={i === 0 ? "fs-hours" : undefined} x={536} y={35} fontSize={14} textAnchor="end" fill="#0f1d35">{r.hours}</text>
        </g>
      ))}
      <Chip className="fs-chip" x={150} y={118} state={first.state} label={first.label} />
      <text className="fs-who" x={150} y={154} fontSize={12} fill="#5b6b82">{first.who}</text>
      <g className="fs-plane" opacity={0}>
        <path d={PLANE_TOP} transform="translate(320 130) scale(0.8)" fill="#1d6ff2" />
      </g>
      <Chip x={150} y={190} state="booked" label="booked" />
      <text x={150} y={226} fontSize={12} fill="#5b6b82">{`${SECOND_PILOT}, 2 h ago`}</text>
      <Chip x={150} y={262} state="shop" label="gear inspection" />
      <text x={150} y={298} fontSize={12} fill="#5b6b82">parked, 2 h to go</text>
      <rect x={24} y={322} width={552} height={56} rx={10} fill="#0b1f3a" />
      <text x={40} y={344} fontSize={11} letterSpacing={1.2} fill="#8ea3c0">WHAT WAITS FOR YOU</text>
      <text className="fs-line" x={40} y={366} fontSize={14} fill="#fff">{first.line}</text>
    </svg>
  );
}
