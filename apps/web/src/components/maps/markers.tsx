// The markers on a map: the aircraft, dots and the page's own cards, as advanced markers.
import { AdvancedMarker } from "@vis.gl/react-google-maps";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { toLatLng } from "./context";
import type { LatLon } from "../../lib/maps";

const SILHOUETTE = "M12 2c.8 0 1.3.7 1.3 1.6V9l7.7 4.4v2l-7.7-2.2v4.6l2.2 1.7V21L12 20l-3.5 1v-1.5l2.2-1.7v-4.6L3 15.4v-2L10.7 9V3.6C10.7 2.7 11.2 2 12 2z";

export function Plane({ at, hdg, fill, size = 28, title, pulse = null, onClick, children }: {
  at: LatLon;
  hdg: number;
  fill: string;
  size?: number;
  title?: string;
  pulse?: number | null;
  onClick?: () => void;
  children?: ReactNode;
}) {
  const [swells, setSwells] = useState<number[]>([]);
  const last = useRef<number | null>(null);
  useEffect(() => {
    if (pulse === null || pulse === last.current) return;
    last.current = pulse;
    setSwells((s) => [...s.slice(-2), pulse]);
  }, [pulse]);
  return (
    <AdvancedMarker position={toLatLng(at)} zIndex={2} title={title} onClick={onClick} anchorPoint={["50%", "50%"]}>
      <div className="relative" style={{ width: size, height: size }}>
        {swells.map((k) => (
          <span key={k} className="plane-pulse" onAnimationEnd={() => setSwells((s) => s.filter((x) => x !== k))} />
        ))}
        <svg viewBox="0 0 24 24" width={size} height={size} style={{ transform: `rotate(${Math.round(hdg)}deg)` }} aria-hidden="true">
          <path d={SILHOUETTE} fill={fill} stroke="#fff" strokeWidth={1.2} />
        </svg>
        {children}
      </div>
    </AdvancedMarker>
  );
}

export function Dot({ at, fill, title, onClick }: { at: LatLon; fill: string; title?: string; onClick?: () => void }) {
  return (
    <AdvancedMarker position={toLatLng(at)} title={title} onClick={onClick} anchorPoint={["50%", "50%"]}>
      <span
        className="block rounded-full"
        style={{ width: 16, height: 16, background: fill, border: "2.5px solid #fff", boxShadow: "0 0 0 1.5px rgba(11,18,32,0.6)", cursor: onClick ? "pointer" : undefined }}
      />
    </AdvancedMarker>
  );
}

export function MapCard({ at, title, onClose, children }: { at: LatLon; title: ReactNode; onClose: () => void; children?: ReactNode }) {
  const name = typeof title === "string" ? title : "The aircraft";
  return (
    <AdvancedMarker position={toLatLng(at)} zIndex={3} clickable anchorPoint={["50%", "120%"]}>
      <div role="dialog" aria-label={name} className="min-w-[220px] max-w-[280px] rounded-[10px] border border-line bg-paper p-2 text-ink shadow">
        <div className="flex items-center gap-2">
          <div className="min-w-0 flex-1 truncate font-semibold">{title}</div>
          <button type="button" className="iconbtn" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="mt-1 text-sm">{children}</div>
      </div>
    </AdvancedMarker>
  );
}
