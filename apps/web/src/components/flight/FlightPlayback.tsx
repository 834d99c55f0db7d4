// A finished flight on the map: the route, the aircraft moving along it at a chosen speed with
// the part flown coloured by altitude, its figures at that second and the moments of the flight.
import type { Exceedance, Track } from "@tdw/api-client";
import { useEffect, useMemo, useRef, useState } from "react";
import { formatClock } from "../../lib/format";
import type { TrackPoint } from "../../lib/maps";
import {
  clampIndex, DEFAULT_SPEED, flownIndices, indexAt, MOMENT_COLOURS, moments, playLabel, readout, SPEEDS, STEP_MS, stepClock, trailIndices, type Moment,
} from "../../lib/playback";
import { MapFrame } from "../maps/MapFrame";
import { Dot, MapCard, Plane } from "../maps/markers";
import { AltitudeLegend, ColourTrail, FitBounds, Line, PanTo } from "../maps/pieces";

const EN = new Intl.NumberFormat("en-US");

function pointAt(track: Track, i: number): TrackPoint {
  return { lat: track.lat[i]!, lon: track.lon[i]!, alt_ft: track.alt_ft[i]!, on_ground: track.on_ground[i]! };
}

/**
 * The route and the part flown so far. Built only when the map is drawn (with the map off, none of
 * the track's 36,000 points is copied), the route once per track.
 */
function RouteLayers({ track, index }: { track: Track; index: number }) {
  const n = track.t.length;
  const route = useMemo(() => {
    const points: { lat: number; lon: number }[] = new Array(n);
    for (let k = 0; k < n; k++) points[k] = { lat: track.lat[k]!, lon: track.lon[k]! };
    return points;
  }, [track, n]);
  const trail = useMemo(() => trailIndices(track), [track]);
  const flown = useMemo(() => (n ? flownIndices(trail, index).map((k) => pointAt(track, k)) : []), [trail, index, track, n]);
  return (
    <>
      <FitBounds points={route} fitKey={`${n}:${n ? track.t[0] : 0}`} maxZoom={12} padding={24} />
      <Line points={route} color="#8a97aa" weight={2} opacity={0.6} />
      <ColourTrail points={flown} weight={3} opacity={0.95} />
    </>
  );
}

export function FlightPlayback({ track, exceedances, from, to, index, onIndex }: {
  track: Track;
  exceedances: readonly Exceedance[];
  from: string;
  to: string;
  index: number | null;
  onIndex: (index: number) => void;
}) {
  const n = track.t.length;
  const t0 = n ? track.t[0]! : 0;
  const tEnd = n ? track.t[n - 1]! : t0;
  const i = clampIndex(index, n);
  const [playing, setPlaying] = useState(false);
  const [speed, setSpeed] = useState<number>(DEFAULT_SPEED);
  const [open, setOpen] = useState<string | null>(null);
  const clock = useRef(t0);
  const shown = useRef(i);
  shown.current = i;
  const report = useRef(onIndex);
  report.current = onIndex;

  useEffect(() => {
    if (!playing || n === 0) return;
    clock.current = track.t[shown.current] ?? t0;
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      clock.current = stepClock(clock.current, now - last, speed, tEnd);
      last = now;
      report.current(indexAt(track, clock.current));
      if (clock.current >= tEnd) setPlaying(false);
    }, STEP_MS);
    return () => clearInterval(timer);
  }, [playing, speed, track, n, t0, tEnd]);

  const marks = useMemo(() => moments(track, exceedances, from, to), [track, exceedances, from, to]);

  const play = () => {
    if (playing) return setPlaying(false);
    if (n > 0 && i === n - 1) {
      clock.current = t0;
      onIndex(0);
      shown.current = 0;
    }
    setPlaying(true);
  };
  const show = (m: Moment) => {
    setPlaying(false);
    onIndex(m.index);
    setOpen(null);
  };
  const label = playLabel(playing, i, n);
  const at = n ? pointAt(track, i) : null;

  return (
    <div className="card" data-testid="playback">
      <div className="card-head flex-wrap gap-2">
        <div>
          <h3 className="font-semibold">The flight on the map</h3>
          <p className="text-sm muted">{`${from} to ${to}; ${EN.format(n)} samples`}</p>
        </div>
        <div className="flex items-center gap-2">
          <button type="button" className="btn btn-primary" aria-pressed={playing} onClick={play} disabled={n === 0}>
            {label}
          </button>
          <label className="sr-only" htmlFor="playback-speed">
            Speed
          </label>
          <select id="playback-speed" className="input" value={speed} onChange={(e) => setSpeed(Number(e.target.value))}>
            {SPEEDS.map((s) => (
              <option key={s} value={s}>{`×${s}`}</option>
            ))}
          </select>
        </div>
      </div>
      <div className="mt-2 grid gap-3 lg:grid-cols-[1fr_16rem]">
        <div className="min-w-0">
          <div className="relative">
            <MapFrame className="h-[24rem] w-full overflow-hidden rounded-lg" center={at ?? { lat: 48, lon: 8 }} zoom={8} scale>
              {n > 0 && (
                <>
                  <RouteLayers track={track} index={i} />
                  <PanTo at={playing ? at : null} keepInView />
                  {marks.map((m) => (
                    <Dot key={m.key} at={pointAt(track, m.index)} fill={m.colour} title={m.title} onClick={() => setOpen(open === m.key ? null : m.key)} />
                  ))}
                  {marks.filter((m) => m.key === open).map((m) => (
                    <MapCard key={m.key} at={pointAt(track, m.index)} title={m.title} onClose={() => setOpen(null)}>
                      {m.note && <p>{m.note}</p>}
                      <button type="button" className="btn btn-primary btn-sm mt-2" onClick={() => show(m)}>
                        Show this second
                      </button>
                    </MapCard>
                  ))}
                  {at && <Plane at={at} hdg={track.hdg_deg[i]!} fill={track.on_ground[i] ? "#8a97aa" : "#1d6ff2"} size={26} />}
                  <AltitudeLegend />
                </>
              )}
            </MapFrame>
          </div>
          {n > 0 && (
            <>
              <div className="mt-2 flex items-center gap-2 text-sm tnum">
                <span data-testid="playback-time">{formatClock(track.t[i]! - t0)}</span>
                <input
                  type="range"
                  className="flex-1"
                  min={0}
                  max={n - 1}
                  value={i}
                  aria-label="The second of the flight shown"
                  onChange={(e) => {
                    setPlaying(false);
                    onIndex(Number(e.target.value));
                  }}
                />
                <span>{formatClock(tEnd - t0)}</span>
              </div>
              <p className="mt-1 flex flex-wrap gap-3 text-xs muted">
                {([["take-off", MOMENT_COLOURS.takeoff], ["landing", MOMENT_COLOURS.landing], ["a limit exceeded", MOMENT_COLOURS.warning], ["a caution", MOMENT_COLOURS.caution]] as const).map(([text, colour]) => (
                  <span key={text} className="inline-flex items-center gap-1">
                    <span className="inline-block h-2.5 w-2.5 rounded-full" style={{ background: colour }} aria-hidden="true" />
                    {text}
                  </span>
                ))}
              </p>
            </>
          )}
        </div>
        {n > 0 && (
          <div data-testid="playback-readout">
            {track.on_ground[i] ? <span className="pill pill-warn">on the ground</span> : <span className="pill pill-info">in the air</span>}
            <dl className="mt-2 grid grid-cols-2 gap-2">
              {readout(track, i).map((f) => (
                <div key={f.label}>
                  <dt className="kicker">{f.label}</dt>
                  <dd className="m-0 tnum">{f.value}</dd>
                </div>
              ))}
            </dl>
          </div>
        )}
      </div>
    </div>
  );
}
