// Small components that every page uses.
import { useState, type MouseEvent, type ReactNode } from "react";
import { useHost } from "../host/adapter";
import { ErrorNote } from "./ErrorNote";
import { levelTone, type Tone } from "../lib/format";

export function Chip({ tone, children, testId, title }: { tone?: Tone; children: ReactNode; testId?: string; title?: string }) {
  return (
    <span className={tone ? `chip chip-${tone}` : "chip"} data-testid={testId} title={title}>
      {children}
    </span>
  );
}

// The tones as text: the tone classes, which keep the contrast of text that the plain tone colours lack.
const TONE_TEXT: Record<Tone, string> = { ok: "tone-ok", warn: "tone-warn", bad: "tone-bad" };

export function Tile({ label, value, note, tone, testId }: { label: ReactNode; value: number | string; note?: ReactNode; tone?: Tone; testId?: string }) {
  return (
    <div className="tile" data-testid={testId}>
      <div className="kicker">{label}</div>
      <div className={tone ? `tile-value ${TONE_TEXT[tone]}` : "tile-value"} data-testid={testId ? `${testId}-value` : undefined}>
        {value}
      </div>
      {note !== undefined && note !== null && <div className="text-xs muted">{note}</div>}
    </div>
  );
}

const FILL: Record<Tone, string> = { ok: "bar-fill", warn: "bar-fill bar-fill-warn", bad: "bar-fill bar-fill-bad" };

export function conditionPercent(ratio: number): number {
  const r = Number.isFinite(ratio) ? Math.min(1, Math.max(0, ratio)) : 0;
  return Math.round(r * 100);
}

export function ConditionBar({ label, ratio, level, testId }: { label: string; ratio: number; level?: number | null; testId?: string }) {
  const percent = conditionPercent(ratio);
  const tone = levelTone(level);
  return (
    <div className="flex items-center gap-3" data-testid={testId}>
      <div className="bar flex-1" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div className={FILL[tone]} style={{ width: `${percent}%` }} />
      </div>
      <span className="text-xs muted tnum">{`${percent}% · level ${level ?? 0} of 4`}</span>
    </div>
  );
}

export function initials(handle?: string | null, name?: string | null): string {
  const source = name && name.trim() !== "" ? name : (handle ?? "");
  const words = source
    .split(/[\s._-]+/u)
    .map((w) => w.replace(/[^\p{L}\p{N}]/gu, ""))
    .filter((w) => w !== "");
  const letters = words.slice(0, 2).map((w) => Array.from(w)[0]!.toUpperCase()).join("");
  return letters === "" ? "?" : letters;
}

export function Avatar({ handle, name, picture, large }: { handle?: string | null; name?: string | null; picture?: string | null; large?: boolean }) {
  const className = large ? "avatar avatar-lg" : "avatar";
  if (picture) return <img className={className} src={picture} alt="" aria-hidden="true" referrerPolicy="no-referrer" />;
  return (
    <span className={className} aria-hidden="true">
      {initials(handle, name)}
    </span>
  );
}

/** Only web and mail addresses make a link; anything else (a script address) stays plain text. */
export function isExternalAddress(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === "https:" || url.protocol === "http:" || url.protocol === "mailto:";
  } catch {
    return false;
  }
}

/** A path of the site itself, such as a release download: a link in a browser, relative to the site. */
export function isSitePath(address: string): boolean {
  return address.startsWith("/") && !address.startsWith("//") && !address.startsWith("/\\");
}

export function External({ href, className = "underline", children }: { href: string; className?: string; children: ReactNode }) {
  const host = useHost();
  // The program's refusal of the last click, shown beside the link until the next click (kept
  // wrapped, so that an empty sentence still shows as a failure).
  const [refused, setRefused] = useState<{ reason: unknown } | null>(null);
  if (!isExternalAddress(href) && !(host === null && isSitePath(href))) return <span className={className}>{children}</span>;
  // Under the host a web address goes to the program's open_url, which opens web addresses only; a
  // mail address keeps the link's own click, which the window hands to the desktop's mail program.
  const onClick = host && !href.toLowerCase().startsWith("mailto:")
    ? (event: MouseEvent<HTMLAnchorElement>) => {
        event.preventDefault();
        setRefused(null);
        host.openUrl(href).catch((reason: unknown) => setRefused({ reason }));
      }
    : undefined;
  return (
    <>
      <a href={href} className={className} target="_blank" rel="noopener noreferrer" onClick={onClick}>
        {children}
      </a>
      {refused && <ErrorNote error={refused.reason} className="mt-2 block" inline />}
    </>
  );
}
