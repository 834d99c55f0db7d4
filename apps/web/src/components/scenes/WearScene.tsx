// The windshield from the pilot's seat: bugs gather sector by sector until the wash wipes them off.
import { bugPlaces, SCENE_FONT, useScene, wearTexts, type Builder } from "./scene";

const BUGS = bugPlaces();

const build: Builder = (q, _svg, reduced, gsap) => {
  const bugs = q(".ws-bug");
  const wash = q(".ws-wash")[0];
  const wiper = q(".ws-wiper")[0];
  const level = q(".ws-level")[0];
  const sector = q(".ws-sector")[0];
  const tyres = q(".ws-tyres")[0];
  const tyreBar = q(".ws-tyre-bar")[0];
  const texts = (n: number, washed = false) => {
    const t = wearTexts(n);
    if (level) level.textContent = t.level;
    if (sector) sector.textContent = washed ? "washed, 90 s" : t.sector;
    if (tyres) tyres.textContent = t.tyres;
    tyreBar?.setAttribute("width", String((200 * (118 + n)) / 300));
  };
  if (bugs.length === 0) return;
  if (reduced) {
    gsap.set(bugs, { opacity: 1 });
    texts(3);
    return;
  }
  const tl = gsap.timeline({ repeat: -1, repeatDelay: 1.0 });
  tl.call(() => {
    gsap.set([...bugs, wash, wiper].filter(Boolean), { opacity: 0 });
    gsap.set(wiper ?? {}, { x: 0 });
    texts(0);
  }, [], 0);
  [1.0, 3.6, 6.2].forEach((at, s) => {
    tl.to(bugs.slice(s * 24, s * 24 + 24), { opacity: 1, duration: 1.6, stagger: 0.05, ease: "power1.out" }, at);
    tl.call(() => texts(s + 1), [], at + 1);
  });
  tl.to(wash ?? {}, { opacity: 1, duration: 0.4 }, 9.4);
  tl.to(wiper ?? {}, { opacity: 1, duration: 0.3 }, 10.2);
  tl.to(wiper ?? {}, { x: 520, duration: 1.6, ease: "power1.inOut" }, 10.4);
  tl.to(bugs, { opacity: 0, duration: 1.2, stagger: 0.012 }, 10.6);
  tl.call(() => {
    if (level) level.textContent = "clean";
    if (sector) sector.textContent = "washed, 90 s";
  }, [], 11.4);
  tl.to(wiper ?? {}, { opacity: 0, duration: 0.3 }, 12.0);
  tl.to(wash ?? {}, { opacity: 0, duration: 0.4 }, 13.2);
  tl.to({}, { duration: 0.4 }, 13.6);
  return [tl];
};

export function WearScene() {
  const ref = useScene(build);
  const first = wearTexts(0);
  return (
    <svg ref={ref} viewBox="0 0 600 400" className="scene" role="img" fontFamily={SCENE_FONT}
      aria-label="The windshield from the pilot's seat: bugs gather over three sectors until a 90-second wash wipes them off, while the tyres count their landings.">
      <rect width={600} height={400} rx={16} fill="#0b1220" />
      <path d="M50 70 L290 70 L280 240 L60 240 Z" fill="#1c3659" />
      <path d="M310 70 L550 70 L540 240 L320 240 Z" fill="#1c3659" />
      <path d="M50 170 H550" stroke="#35496a" strokeWidth={2} />
      {BUGS.map((b, i) => (
        <circle key={i} className="ws-bug" cx={b.x.toFixed(1)} cy={b.y.toFixed(1)} r={b.r.toFixed(2)} fill="#e8eef7" opacity={0} />
      ))}
      <rect className="ws-wiper" x={30} y={66} width={8} height={180} rx={3} fill="#a6b4c8" opacity={0} />
      <text x={50} y={282} fontSize={16} fontWeight={700} fill="#e8eef7">Windshield</text>
      <text className="ws-level" x={150} y={282} fontSize={15} fill="#f6b445">{first.level}</text>
      <text className="ws-sector" x={550} y={282} fontSize={14} textAnchor="end" fill="#a6b4c8">{first.sector}</text>
      <text className="ws-wash" x={50} y={308} fontSize={14} fill="#3fcb84" opacity={0}>Wash the exterior, 90 s</text>
      <text x={50} y={348} fontSize={14} fill="#e8eef7">Tyres</text>
      <text className="ws-tyres" x={550} y={348} fontSize={14} textAnchor="end" fill="#a6b4c8">{first.tyres}</text>
      <rect x={50} y={360} width={200} height={8} rx={4} fill="#263650" />
      <rect className="ws-tyre-bar" x={50} y={360} width={(200 * 118) / 300} height={8} rx={4} fill="#3d85f2" />
    </svg>
  );
}
