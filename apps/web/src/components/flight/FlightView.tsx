// What the flight page shows once the flight's record has answered: the strip, the tab bar and
// the shown tab's body. Its code comes after the page's first screen, with the record.
import type { AirframeDetail, FlightDetail, Me, TechLogEntry } from "@tdw/api-client";
import { lazy, Suspense, useEffect, useState } from "react";
import { openDefects, plural, recorderChip, stripTiles, type FlightTab } from "../../lib/flight";
import { formatDateTime, formatMinutes, landingTone } from "../../lib/format";
import { HandoverBlock } from "../FlightSteps";
import { TechLogSheet } from "../TechLog";
import { Chip } from "../parts";
import { PeopleAboard } from "./PeopleAboard";
import { ExceedanceList, FlightSystemsCard, LandingCard, SampleTable } from "./RecorderCards";
import { TrackCharts } from "./TrackCharts";
import { useAfterPaint } from "./usePresented";

// The map and its library come only with the Flight tab of a recorded flight.
const FlightPlayback = lazy(() => import("./FlightPlayback").then((m) => ({ default: m.FlightPlayback })));

const NO_RECORDING =
  "The plugin recorded nothing of this flight: it was not running, is older than the recorder, or the flight comes from the airframe's history before the platform. The logbook keeps what the aircraft's own log said.";

/** The room of a tab's body while it waits: the recorder's frame, at the height it takes once drawn. */
const BodyRoom = () => <div className="card h-[45rem] lg:h-[30rem]" aria-hidden="true" />;

function Strip({ detail, defects, canWrite, onWrite }: { detail: FlightDetail; defects: number; canWrite: boolean; onWrite: () => void }) {
  const f = detail.flight;
  const from = f.takeoff_icao || "----";
  const to = f.landing_icao || "----";
  const chip = recorderChip(f.has_track, f.exceedances);
  return (
    <div className="card" data-testid="flight-strip">
      <div className="flex flex-wrap items-center gap-2">
        {/* The frame's registration is the page's heading; the flight's stands under it. */}
        <h2 className="page-title">{`${from} to ${to}`}</h2>
        {f.landing_severity && <Chip tone={landingTone(f.landing_severity)}>{`${f.landing_severity} landing`}</Chip>}
        <Chip tone={chip.tone}>{chip.text}</Chip>
        {defects > 0 && <Chip tone="warn">{`${plural(defects, "defect", "defects")} open`}</Chip>}
        {canWrite && (
          <button type="button" className="btn ml-auto" onClick={onWrite}>
            Write on the sheet
          </button>
        )}
      </div>
      <p className="mt-1 text-sm muted">
        {`${formatDateTime(f.takeoff_utc)} to ${formatDateTime(f.landing_utc)} · ${formatMinutes(f.enroute_min ?? 0)} enroute · ${f.air_distance_nm ?? 0} nm`}
      </p>
      <PeopleAboard pilot={f.pilot} crew={f.crew ?? []} />
      <div className="mt-3 grid grid-cols-2 gap-3 xl:grid-cols-4">
        {stripTiles(detail).map((tile) => (
          <div key={tile.label} className="tile">
            <div className="kicker">{tile.label}</div>
            <div className="tnum">{tile.value}</div>
          </div>
        ))}
      </div>
    </div>
  );
}

export function FlightView({ id, fid, detail, airframe, me, sheet, tab, choose }: {
  id: string;
  fid: string;
  detail: FlightDetail;
  airframe: AirframeDetail | undefined;
  me: Me | null | undefined;
  sheet: TechLogEntry[] | undefined;
  tab: FlightTab;
  choose: (next: FlightTab) => void;
}) {
  const [shown, setShown] = useState<number | null>(null);
  const [focusPending, setFocusPending] = useState(false);
  // The strip and the tab bar are drawn first, the tab's body (the charts, the playback, the
  // tables) in a task of its own after they have been painted, so that no one task draws it all.
  const bodyShown = useAfterPaint();

  // Another flight starts from its first second.
  useEffect(() => setShown(null), [id, fid]);

  useEffect(() => {
    if (!focusPending || tab !== "log") return;
    const box = document.querySelector<HTMLTextAreaElement>("[data-sheet-entry]");
    if (box) {
      box.focus();
      setFocusPending(false);
    }
  }, [focusPending, tab, sheet, bodyShown]);

  const userId = me?.user.id ?? "";
  const lease = airframe?.lease as { holder?: { id?: string } } | null | undefined;
  const ledger = airframe?.ledger;
  const canWrite = Boolean(lease && userId && lease.holder?.id === userId);
  const defects = sheet ? openDefects(sheet) : 0;
  const track = detail.track ?? null;
  const t0 = track?.t[0] ?? 0;
  const offered: FlightTab[] = ["flight", "log", ...(detail.systems ? (["recorder"] as const) : []), ...(track ? (["numbers"] as const) : [])];
  const current: FlightTab = offered.includes(tab) ? tab : "flight";
  const labels: Record<FlightTab, string> = {
    flight: "Flight",
    log: defects > 0 ? `Technical log · ${defects} open` : "Technical log",
    recorder: "Recorder",
    numbers: "Numbers",
  };
  const from = detail.flight.takeoff_icao || "----";
  const to = detail.flight.landing_icao || "----";

  return (
    <div className="page grid gap-4" data-testid="flight-page">
      {airframe && (
        <HandoverBlock
          id={id}
          reg={airframe.identity.reg}
          meId={userId || null}
          booked={Boolean(lease)}
          last={{ pilotId: ledger?.last_pilot?.id ?? null, at: ledger?.last_commit_at ?? null }}
        />
      )}
      <Strip
        detail={detail}
        defects={defects}
        canWrite={canWrite}
        onWrite={() => {
          setFocusPending(true);
          choose("log");
        }}
      />
      <div className="tabs" role="tablist" aria-label="The flight's evidence">
        {offered.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={t === current} className={t === current ? "tab tab-active" : "tab"} onClick={() => choose(t)}>
            {labels[t]}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={labels[current]} aria-busy={bodyShown ? undefined : true}>
        {!bodyShown && <BodyRoom />}
        {bodyShown && current === "flight" &&
          (!track || !detail.analysis ? (
            <div className="card" data-testid="no-recording">
              <h2 className="font-semibold">No recording</h2>
              <p className="mt-2 text-sm">{NO_RECORDING}</p>
            </div>
          ) : (
            <div className="grid gap-4">
              <Suspense fallback={<div className="card h-[30rem]" aria-busy="true" />}>
                <FlightPlayback track={track} exceedances={detail.analysis.exceedances} from={from} to={to} index={shown} onIndex={setShown} />
              </Suspense>
              <div className="grid gap-4 2xl:grid-cols-5">
                <div className="min-w-0 2xl:col-span-3">
                  <TrackCharts track={track} hover={shown} onHover={(i) => i !== null && setShown(i)} />
                </div>
                <div className="grid content-start gap-4 2xl:col-span-2">
                  <ExceedanceList exceedances={detail.analysis.exceedances} t0={t0} />
                  <LandingCard landing={detail.analysis.landing} t0={t0} />
                </div>
              </div>
            </div>
          ))}
        {bodyShown && current === "log" && <TechLogSheet id={id} flightId={fid} flight={detail.flight} reg={airframe?.identity.reg ?? ""} canWrite={canWrite} />}
        {bodyShown && current === "recorder" && detail.systems && <FlightSystemsCard systems={detail.systems} />}
        {bodyShown && current === "numbers" && track && <SampleTable track={track} />}
      </div>
    </div>
  );
}
