// Four charts of the track over time with one crosshair and a readout. The lines are drawn once
// per track and width, thinned to the pixel columns; moving the crosshair redraws it alone.
import type { Track } from "@tdw/api-client";
import { memo, useEffect, useMemo, useState, type KeyboardEvent, type PointerEvent } from "react";
import {
  areaPath, CHART, chartLayout, columnStarts, minuteTicks as minuteTicksOf, pickAt, SERIES, seriesPath, stepPick, tickLabel, ticks, timeAxis, valueAxis, xOf, yOf, type Series,
} from "../../lib/chart";
import { figure, figureWith, formatClock, gearWord } from "../../lib/format";
import { useWidth } from "./useWidth";

interface Drawn {
  series: Series;
  axis: { min: number; max: number };
  line: string;
  area: string;
  valueTicks: number[];
}

const ChartBody = memo(function ChartBody({ drawn, width, minuteTicks, plotWidth, t0, span }: {
  drawn: Drawn;
  width: number;
  minuteTicks: number[];
  plotWidth: number;
  t0: number;
  span: number;
}) {
  const { series, axis } = drawn;
  return (
    <>
      {drawn.valueTicks.map((v) => (
        <g key={v}>
          <line x1={CHART.left} x2={width - CHART.right} y1={yOf(v, axis)} y2={yOf(v, axis)} stroke="var(--color-line)" strokeWidth={1} />
          <text x={CHART.left - 6} y={yOf(v, axis) + 3} textAnchor="end" fontSize={10} fill="var(--color-ink-2)">
            {tickLabel(v, series.column)}
          </text>
        </g>
      ))}
      {minuteTicks.map((m) => (
        <text key={m} x={xOf(t0 + m * 60, { t0, span }, plotWidth)} y={CHART.height - 6} textAnchor="middle" fontSize={10} fill="var(--color-ink-2)">
          {`${m} min`}
        </text>
      ))}
      <path d={drawn.area} fill={series.colour} fillOpacity={0.1} stroke="none" />
      <path d={drawn.line} fill="none" stroke={series.colour} strokeWidth={1.5} />
    </>
  );
});

function Crosshair({ track, index, drawn, plotWidth }: { track: Track; index: number; drawn: Drawn; plotWidth: number }) {
  const time = timeAxis(track.t);
  const x = xOf(track.t[index]!, time, plotWidth);
  const v = (track[drawn.series.column] as number[])[index]!;
  return (
    <g data-testid="crosshair">
      <line x1={x} x2={x} y1={CHART.top} y2={CHART.height - CHART.bottom} stroke="var(--color-ink-3)" strokeWidth={1} />
      <circle cx={x} cy={yOf(v, drawn.axis)} r={4} fill={drawn.series.colour} stroke="var(--color-paper)" strokeWidth={1.5} />
    </g>
  );
}

export function TrackCharts({ track, hover, onHover }: { track: Track; hover?: number | null; onHover?: (index: number | null) => void }) {
  const [boxRef, boxWidth] = useWidth<HTMLDivElement>();
  const [own, setOwn] = useState<number | null>(null);
  const picked = hover !== undefined ? hover : own;
  const n = track.t.length;
  // Until the box is measured (before the first paint) the charts stand empty at their height.
  const layout = chartLayout(boxWidth ?? 1000);
  const time = timeAxis(track.t);
  // The first chart is drawn in the first frame with the measured width; the three others one a
  // frame after it, so that the reader sees the altitude line while the rest is still being drawn
  // and no single task draws them all. Once all are drawn, a new width redraws them together.
  const [count, setCount] = useState(1);
  const starts = useMemo(() => (boxWidth === null ? null : columnStarts(track.t, layout.plotWidth)), [track, layout.plotWidth, boxWidth === null]);
  const draw = (series: Series, columns: Int32Array): Drawn => {
    const values = track[series.column] as number[];
    const axis = valueAxis(values, series.column);
    const line = seriesPath(track.t, values, layout.plotWidth, axis, columns);
    return { series, axis, line, area: areaPath(line, track.t, layout.plotWidth, axis), valueTicks: ticks(axis.min, axis.max, 3) };
  };
  const first = useMemo(() => (starts ? draw(SERIES[0]!, starts) : null), [starts]); // eslint-disable-line react-hooks/exhaustive-deps
  const second = useMemo(() => (starts && count >= 2 ? draw(SERIES[1]!, starts) : null), [starts, count >= 2]); // eslint-disable-line react-hooks/exhaustive-deps
  const third = useMemo(() => (starts && count >= 3 ? draw(SERIES[2]!, starts) : null), [starts, count >= 3]); // eslint-disable-line react-hooks/exhaustive-deps
  const fourth = useMemo(() => (starts && count >= 4 ? draw(SERIES[3]!, starts) : null), [starts, count >= 4]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!first || count >= SERIES.length) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // After the frame that shows the charts drawn so far has been painted.
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => setCount((c) => c + 1), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [first, count]);
  const drawn: (Drawn | null)[] = [first, second, third, fourth];
  const minuteTicks = useMemo(() => minuteTicksOf(time.span, layout), [time.span, layout.columns, layout.plotWidth]); // eslint-disable-line react-hooks/exhaustive-deps
  const pick = (index: number | null) => {
    setOwn(index);
    onHover?.(index);
  };
  const onPointer = (event: PointerEvent<SVGSVGElement>) => {
    if (n === 0) return;
    const box = event.currentTarget.getBoundingClientRect();
    const scale = box.width / layout.width;
    const fraction = (event.clientX - box.left - CHART.left * scale) / (layout.plotWidth * scale);
    pick(pickAt(track.t, fraction));
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
      event.preventDefault();
      pick(stepPick(picked, event.key === "ArrowRight" ? 1 : -1, n));
    } else if (event.key === "Escape") pick(null);
  };
  const shown = picked !== null && picked >= 0 && picked < n ? picked : null;
  return (
    <div className="card" data-testid="track-charts">
      <p className="text-sm" aria-live="polite" data-testid="chart-readout">
        {shown === null ? (
          <span className="muted">Hover a chart, or focus them and use the arrow keys, for every value at any second.</span>
        ) : (
          <>
            <span className="font-semibold tnum">{`${formatClock(track.t[shown]! - time.t0)} after the first sample`}</span>
            {SERIES.map((s) => (
              <span key={s.column} className="ml-3 inline-flex items-center gap-1 tnum">
                <span className="inline-block h-2 w-2 rounded-sm" style={{ background: s.colour }} aria-hidden="true" />
                {`${figure((track[s.column] as (number | null)[])[shown], s.decimals)} ${s.unit} ${s.label}`}
              </span>
            ))}
            <span className="ml-3 tnum">{`flaps ${figureWith(track.flap_deg[shown], "°")}, gear ${gearWord(track.gear[shown])}, ${track.on_ground[shown] ? "on the ground" : "airborne"}`}</span>
          </>
        )}
      </p>
      <div
        ref={boxRef}
        tabIndex={0}
        role="group"
        aria-label="The track over the flight"
        aria-description="Four charts over the flight; the arrow keys move the readout a second at a time."
        className={layout.columns === 2 ? "mt-2 grid grid-cols-2 gap-3" : "mt-2 grid gap-3"}
        onKeyDown={onKey}
      >
        {SERIES.map((series, k) => {
          const d = drawn[k];
          return (
            <figure key={series.column} className="m-0">
              <figcaption className="flex items-center gap-1 text-xs muted">
                <span className="inline-block h-2 w-2 rounded-sm" style={{ background: series.colour }} aria-hidden="true" />
                {`${series.label} (${series.unit})`}
              </figcaption>
              <svg
                role="img"
                aria-label={`${series.label} over the flight`}
                width="100%"
                viewBox={`0 0 ${layout.width} ${CHART.height}`}
                preserveAspectRatio="none"
                height={CHART.height}
                onPointerMove={onPointer}
                onPointerLeave={() => pick(null)}
                data-testid={`chart-${series.column}`}
              >
                {d && <ChartBody drawn={d} width={layout.width} minuteTicks={minuteTicks} plotWidth={layout.plotWidth} t0={time.t0} span={time.span} />}
                {d && shown !== null && <Crosshair track={track} index={shown} drawn={d} plotWidth={layout.plotWidth} />}
              </svg>
            </figure>
          );
        })}
      </div>
    </div>
  );
}
