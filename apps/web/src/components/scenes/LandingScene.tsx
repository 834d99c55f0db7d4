// A landing judged: two landings down the slope, each read from the recorder and given its verdict.
import { chipWidth, counter, SCENE_FONT, useScene, type Builder } from "./scene";

export const LANDINGS = [
  { sink: 430, load: 1.6, verdict: "firm, within limits", bg: "#dff5e8", ink: "#0b5a2b" },
  { sink: 710, load: 1.9, verdict: "hard: inspection due", bg: "#fde3e3", ink: "#8a1c1c" },
] as const;

const SLOPE_FROM = [60, 150] as const;
const SLOPE_TO = [400, 318] as const;
const PITCH = (Math.atan2(SLOPE_TO[1] - SLOPE_FROM[1], SLOPE_TO[0] - SLOPE_FROM[0]) * 180) / Math.PI;

const build: Builder = (q, _svg, reduced, gsap) => {
  const plane = q(".ls-plane")[0];
  const chip = q(".ls-verdict")[0];
  const chipBg = q(".ls-verdict-bg")[0];
  const chipText = q(".ls-verdict-text")[0];
  const sink = counter(q(".ls-sink")[0], (n) => `${Math.round(n)} ft/min`);
  const load = counter(q(".ls-load")[0], (n) => `${n.toFixed(1)} g`);
  const verdict = (k: 0 | 1) => {
    const l = LANDINGS[k];
    chipBg?.setAttribute("fill", l.bg);
    chipBg?.setAttribute("width", String(chipWidth(l.verdict, 8.4, 28)));
    chipText?.setAttribute("fill", l.ink);
    if (chipText) chipText.textContent = l.verdict;
  };
  if (!plane) return;
  if (reduced) {
    gsap.set(plane, { x: SLOPE_TO[0] - SLOPE_FROM[0], y: SLOPE_TO[1] - SLOPE_FROM[1], rotation: -PITCH, svgOrigin: `${SLOPE_FROM[0]} ${SLOPE_FROM[1]}` });
    sink(710);
    load(1.9);
    verdict(1);
    gsap.set(chip ?? {}, { opacity: 1 });
    return;
  }
  const tl = gsap.timeline({ repeat: -1, repeatDelay: 0.8 });
  for (const k of [0, 1] as const) {
    const t = 8.5 * k;
    const l = LANDINGS[k];
    const read = { s: 0, g: 1 };
    tl.call(() => {
      gsap.set(plane, { x: 0, y: 0, rotation: 0, svgOrigin: `${SLOPE_FROM[0]} ${SLOPE_FROM[1]}` });
      gsap.set(chip ?? {}, { opacity: 0 });
      sink(0);
      load(1);
    }, [], t);
    tl.to(plane, { x: SLOPE_TO[0] - SLOPE_FROM[0], y: SLOPE_TO[1] - SLOPE_FROM[1], duration: 4, ease: "power1.in" }, t + 0.4);
    tl.to(read, { s: l.sink, g: l.load, duration: 0.4, ease: "power2.out", onUpdate: () => { sink(read.s); load(read.g); } }, t + 4.4);
    tl.call(() => sink(0), [], t + 4.8);
    tl.to(plane, { x: `+=${150}`, duration: 1.6, ease: "power2.out" }, t + 4.8);
    tl.call(() => verdict(k), [], t + 5.0);
    tl.to(chip ?? {}, { opacity: 1, duration: 0.5, ease: "power2.out" }, t + 5.1);
    tl.to({}, { duration: 1.4 }, t + 6.5);
  }
  return [tl];
};

export function LandingScene() {
  const ref = useScene(build);
  return (
    <svg ref={ref} viewBox="0 0 600 400" className="scene" role="img" fontFamily={SCENE_FONT}
      aria-label="Two landings judged against the aircraft's limits: a firm one within limits at 430 ft/min and 1.6 g, then a hard one at 710 ft/min and 1.9 g that makes an inspection due.">
      <rect width={600} height={400} rx={16} fill="#eef4fb" />
      <text x={24} y={40} fontSize={20} fontWeight={700} fill="#0f1d35">The landing</text>
      <text x={24} y={62} fontSize={13} fill="#5b6b82">judged against the aircraft's limits</text>
      <rect x={0} y={330} width={600} height={70} fill="#cfdccb" />
      <rect x={330} y={324} width={250} height={10} rx={2} fill="#4a5568" />
      <path d={`M${SLOPE_FROM[0]} ${SLOPE_FROM[1]} L${SLOPE_TO[0]} ${SLOPE_TO[1]}`} stroke="#8a97aa" strokeDasharray="6 6" fill="none" />
      <g className="ls-plane">
        <path d={`M${SLOPE_FROM[0] - 26} ${SLOPE_FROM[1] - 4} h44 l10 4 l-10 4 h-44 z M${SLOPE_FROM[0] - 26} ${SLOPE_FROM[1] - 4} l-6 -10 h8 l8 10 z`} fill="#0f1d35" />
      </g>
      <g transform="translate(400 90)">
        <rect width={176} height={112} rx={10} fill="#fff" stroke="#e3e8f0" />
        <text x={14} y={26} fontSize={11} letterSpacing={1} fill="#5b6b82">SINK RATE</text>
        <text className="ls-sink" x={14} y={48} fontSize={18} fontWeight={700} fill="#0f1d35">0 ft/min</text>
        <text x={14} y={70} fontSize={11} letterSpacing={1} fill="#5b6b82">LOAD</text>
        <text className="ls-load" x={100} y={70} fontSize={14} fontWeight={700} fill="#0f1d35">1.0 g</text>
        <text x={14} y={96} fontSize={11} fill="#5b6b82">read from the aircraft's recorder</text>
      </g>
      <g className="ls-verdict" opacity={0} transform="translate(330 350)">
        <rect className="ls-verdict-bg" width={chipWidth(LANDINGS[0].verdict, 8.4, 28)} height={28} rx={14} fill={LANDINGS[0].bg} />
        <text className="ls-verdict-text" x={14} y={19} fontSize={14} fill={LANDINGS[0].ink}>{LANDINGS[0].verdict}</text>
      </g>
    </svg>
  );
}
