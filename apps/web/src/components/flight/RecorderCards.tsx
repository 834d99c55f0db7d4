// The limits exceeded, the touchdown, the numbers a minute and the aircraft recorder's digest.
import type { Exceedance, Landing, Systems, Track } from "@tdw/api-client";
import { useMemo } from "react";
import { minuteRows } from "../../lib/chart";
import { exceedanceLabel, figure, figureWith, formatClock, gearWord, landingTone } from "../../lib/format";
import { systemsFacts, systemsHead } from "../../lib/systems";
import { Chip } from "../parts";

const TEXT_TONE = { ok: "", warn: "tone-warn", bad: "tone-bad" } as const;

export function ExceedanceList({ exceedances, t0 }: { exceedances: readonly Exceedance[]; t0: number }) {
  if (exceedances.length === 0) {
    return (
      <div className="card" data-testid="exceedances">
        <Chip tone="ok">within the limits</Chip>
        <p className="mt-2 text-sm">Nothing exceeded: the aircraft was flown within its limitations.</p>
      </div>
    );
  }
  return (
    <div className="card" data-testid="exceedances">
      <div className="card-head">
        <h3 className="font-semibold">Limits</h3>
        <span className="text-sm muted">{`${exceedances.length} exceeded`}</span>
      </div>
      <div className="overflow-x-auto">
        <table className="table">
          <thead>
            <tr>
              <th scope="col">When</th>
              <th scope="col">What</th>
              <th scope="col" className="text-right">Peak</th>
              <th scope="col" className="text-right">Limit</th>
              <th scope="col">For</th>
            </tr>
          </thead>
          <tbody>
            {exceedances.map((e, k) => {
              const decimals = e.code === "mach_overspeed" || e.code === "load_factor" ? 2 : 0;
              return (
                <tr key={k}>
                  <td className="tnum">{formatClock(e.at_t - t0)}</td>
                  <td>
                    <Chip tone={e.severity === "warning" ? "bad" : "warn"}>{exceedanceLabel(e.code)}</Chip>
                    <div className="text-xs muted">{e.message}</div>
                  </td>
                  <td className="text-right tnum">{e.peak.toFixed(decimals)}</td>
                  <td className="text-right tnum">{e.limit.toFixed(decimals)}</td>
                  <td className="tnum">{`${e.seconds.toFixed(0)} s`}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function LandingCard({ landing, t0 }: { landing: Landing | null | undefined; t0: number }) {
  if (!landing) {
    return (
      <div className="card" data-testid="touchdown">
        <h3 className="font-semibold">Touchdown</h3>
        <p className="mt-2 text-sm muted">No touchdown in this track.</p>
      </div>
    );
  }
  const tone = landingTone(landing.severity);
  return (
    <div className="card" data-testid="touchdown">
      <div className="card-head">
        <h3 className="flex items-center gap-2 font-semibold">
          Touchdown <Chip tone={tone}>{landing.severity}</Chip>
        </h3>
        <span className="text-sm muted tnum">{`${formatClock(landing.t - t0)} into the record`}</span>
      </div>
      <div className="mt-2 grid grid-cols-2 gap-3">
        <div>
          <div className="kicker">Peak load factor</div>
          <div className={`tile-value ${TEXT_TONE[tone]}`}>{`${landing.g_max.toFixed(2)} g`}</div>
        </div>
        <div>
          <div className="kicker">Sink at the wheels</div>
          <div className={`tile-value ${landing.vs_fpm <= -600 ? "tone-bad" : ""}`} data-testid="sink">{`${figure(landing.vs_fpm)} ft/min`}</div>
        </div>
      </div>
      <div className="mt-2 grid grid-cols-3 gap-3 text-sm">
        <div>
          <div className="kicker">Speed</div>
          <div className="tnum">{`${landing.ias_kt.toFixed(0)} kt`}</div>
        </div>
        <div>
          <div className="kicker">Pitch, bank</div>
          <div className="tnum">{`${landing.pitch_deg.toFixed(1)}°, ${landing.roll_deg.toFixed(1)}°`}</div>
        </div>
        <div>
          <div className="kicker">Flaps</div>
          <div className="tnum">{`${landing.flap_deg.toFixed(0)}°`}</div>
        </div>
      </div>
      <p className="mt-2 text-xs muted">Firm from 1.5 g; hard from 1.8 g or a sink of 600 ft/min, which calls for an inspection on the real aircraft.</p>
    </div>
  );
}

const whole = (v: number | null | undefined) => figure(v);

export function SampleTable({ track }: { track: Track }) {
  const rows = useMemo(() => minuteRows(track.t), [track]);
  const t0 = track.t[0] ?? 0;
  return (
    <div className="card" data-testid="sample-table">
      <h3 className="font-semibold">The numbers, one row a minute</h3>
      <div className="mt-2 overflow-x-auto">
        <table className="table tnum">
          <thead>
            <tr>
              {["Time", "Altitude", "IAS", "GS", "V/S", "g", "Flaps", "Gear", "N1", "ITT"].map((h, k) => (
                <th key={h} scope="col" className={k === 0 || k === 7 ? "" : "text-right"}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((i) => (
              <tr key={i}>
                <td>{formatClock(track.t[i]! - t0)}</td>
                <td className="text-right">{whole(track.alt_ft[i])}</td>
                <td className="text-right">{whole(track.ias_kt[i])}</td>
                <td className="text-right">{whole(track.gs_kt[i])}</td>
                <td className="text-right">{whole(track.vs_fpm[i])}</td>
                <td className="text-right">{figure(track.g[i], 2)}</td>
                <td className="text-right">{figureWith(track.flap_deg[i], "°")}</td>
                <td>{gearWord(track.gear[i])}</td>
                <td className="text-right">{`${whole(track.n1_1[i])} / ${whole(track.n1_2[i])}`}</td>
                <td className="text-right">{`${whole(track.itt_1[i])} / ${whole(track.itt_2[i])}`}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function FlightSystemsCard({ systems }: { systems: Systems }) {
  return (
    <div className="card" data-testid="systems">
      <div className="card-head">
        <h3 className="font-semibold">The aircraft's recorder</h3>
        <span className="text-sm muted">{systemsHead(systems)}</span>
      </div>
      <dl className="mt-2 grid gap-2 text-sm">
        {systemsFacts(systems).map((f) => (
          <div key={f.label} className="grid gap-1 md:grid-cols-[10rem_1fr]">
            <dt className="kicker">{f.label}</dt>
            <dd className="m-0">{f.text}</dd>
          </div>
        ))}
      </dl>
      <p className="mt-2 text-xs muted">
        Read by the platform from the recording the aircraft itself wrote, uploaded with the return; the technical log above carries what it found against the AFM.
      </p>
    </div>
  );
}
