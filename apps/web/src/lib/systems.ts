// The lines of the aircraft recorder's digest, one per labelled fact.
import type { Systems } from "@tdw/api-client";
import { figure } from "./format";

type Figure = number | null | undefined;
const EN = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A figure as received, or "—". */
const raw = (v: Figure) => (finite(v) ? String(v) : "—");

/** "{left}{unit} / {right}{unit}". */
export function pair(values: readonly Figure[] | null | undefined, unit = "", decimals = 0): string {
  const side = (v: Figure) => (finite(v) ? `${figure(v, decimals)}${unit}` : "—");
  return `${side(values?.[0])} / ${side(values?.[1])}`;
}

/** "{s} s" below 120 seconds, else "{m} min {r} s". */
export function duration(seconds: Figure): string {
  if (!finite(seconds)) return "—";
  const s = Math.round(seconds);
  return s < 120 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

const s = (n: Figure, one: string, many: string) => `${raw(n)} ${n === 1 ? one : many}`;

export function systemsHead(systems: Systems): string {
  return `${finite(systems.rows) ? EN.format(systems.rows) : "—"} seconds read, engines left / right`;
}

export function systemsFacts(d: Systems): { label: string; text: string }[] {
  const starts = d.starts ?? [];
  const startText = starts.length === 0
    ? "none before this flight"
    : starts.map((st) => `engine ${raw(st.engine)}: starter ${raw(st.starter_s)} s, ITT ${raw(st.itt_before_c)} to ${raw(st.itt_peak_c)} °C`).join("; ");
  const t = d.takeoff ?? {};
  const f = d.flight ?? {};
  const l = d.landing ?? {};
  const r = d.rollout ?? {};
  const out = d.taxi_out ?? {};
  const inn = d.taxi_in ?? {};
  const apu = d.apu ?? {};
  const held = (riding: Figure) => (finite(riding) && riding > 0 ? `, held ${riding} s against thrust` : "");
  const bounces = finite(l.bounces) && l.bounces > 0 ? `, ${s(l.bounces, "bounce", "bounces")}` : "";
  const idle = d.shutdown_idle_s ?? [];
  const bothNull = (idle[0] === null || idle[0] === undefined) && (idle[1] === null || idle[1] === undefined);
  const idleText = bothNull ? "the engines ran on after this flight" : `${duration(idle[0])} / ${duration(idle[1])} at idle before the shutdown`;
  const apuText = finite(apu.running_s) && apu.running_s > 0 ? `${duration(apu.running_s)} running, EGT up to ${figure(apu.egt_max_c)} °C` : "not run";
  const attempts = finite(apu.start_attempts) && apu.start_attempts > 1 ? `, ${apu.start_attempts} start attempts` : "";
  return [
    { label: "Starts", text: startText },
    { label: "Take-off", text: `N1 ${pair(t.n1_max, "%", 1)}, ITT ${pair(t.itt_max_c, " °C")}, lift-off at ${figure(t.ias_kt)} kt, flaps ${figure(t.flaps)}` },
    {
      label: "Flight",
      text: `${duration(f.airborne_s)} airborne, up to ${finite(f.alt_max_ft) ? EN.format(Math.round(f.alt_max_ft)) : "—"} ft and ${figure(f.ias_max_kt)} kt; ITT up to ${pair(f.itt_max_c, " °C")}, oil ${pair(f.oil_press_min_psi, " psi")} at least and ${pair(f.oil_temp_max_c, " °C")} at most, vibration ${pair(f.vib_max_mils, "", 1)} mils; hydraulics down to ${(f.hyd_min_psi ?? []).map((v) => figure(v)).join(" / ")} psi`,
    },
    { label: "Landing", text: `${figure(l.nz_peak_g, 2)} g, ${figure(l.sink_fpm)} ft/min, ${figure(l.ias_kt)} kt, pitch ${figure(l.pitch_deg, 1)}°, flaps ${figure(l.flaps)}${bounces}` },
    {
      label: "Roll-out",
      text: `${duration(r.seconds)} to the taxi speed; reversers ${raw(r.reverse_s?.[0])} / ${raw(r.reverse_s?.[1])} s${finite(r.reverse_n1_max) ? ` up to ${figure(r.reverse_n1_max)}% N1` : ""}; brakes ${raw(r.brake_s)} s up to ${figure(r.brake_psi_max)} psi`,
    },
    {
      label: "Taxis",
      text: `out ${duration(out.seconds)}, ${s(out.applications, "brake application", "brake applications")}${held(out.riding_s)}; in ${duration(inn.seconds)}, ${s(inn.applications, "application", "applications")}${held(inn.riding_s)}`,
    },
    { label: "Shutdown and APU", text: `${idleText}; APU ${apuText}${attempts}` },
  ];
}
