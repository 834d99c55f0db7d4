// The card that offers the program's download for the three systems.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { queries } from "../api";
import { companionFile, platformName, PLATFORMS, useReleaseLink, usePlatform, type Platform } from "../host/platform";
import { readStored, writeStored } from "../lib/storage";
import { External } from "./parts";

export const GET_THE_APP_HIDDEN_KEY = "tdw.get-the-app.hidden";

const KIND: Record<Platform, string> = {
  windows: "Installer, .msi, for Windows 10 and 11",
  macos: "Disk image, .dmg, one app for Intel and Apple silicon",
  linux: "AppImage for any distribution, or a .deb for Debian and Ubuntu",
};
const SIGN_IN_STEP = "Press Sign in with Discord in the app, with the same account as here.";
const STEPS: Record<Platform, string[]> = {
  windows: [
    "Run the installer. Windows warns once because the installer is not signed yet: choose More info, then Run anyway.",
    "The app opens in the tray; its window opens from the Start menu or the desktop shortcut.",
    SIGN_IN_STEP,
  ],
  macos: [
    "Open the disk image and drag Corvane Companion into Applications.",
    "The first open is blocked because the app is not notarized yet: open System Settings, Privacy & Security, and press Open Anyway next to Corvane Companion (on macOS 14 and earlier, right-click the app and choose Open). It then lives in the menu bar.",
    SIGN_IN_STEP,
  ],
  linux: [
    "Make the AppImage executable (chmod +x) and run it, or install the .deb with your package manager.",
    "The app sits in the tray; its window opens from there.",
    SIGN_IN_STEP,
  ],
};

/** The names joined as a sentence: "A", "A and B", "A, B and C". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** The systems the newest release has an installer for, in the cards' order; null when unknown. */
export function builtSystems(platforms: unknown): Platform[] | null {
  if (!Array.isArray(platforms)) return null;
  return PLATFORMS.filter((p) => platforms.includes(p));
}

export function notYetLine(system: Platform, built: readonly Platform[]): string {
  const head = `Not out for ${platformName(system)} yet. It is on its way`;
  if (built.length === 0) return `${head}.`;
  return `${head}; ${joinNames(built.map(platformName))} ${built.length === 1 ? "has" : "have"} it today.`;
}

export function OsIcon({ system, className }: { system: Platform; className?: string }) {
  const common = { width: 36, height: 36, viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", strokeWidth: 1.6, strokeLinecap: "round" as const, strokeLinejoin: "round" as const, className, "aria-hidden": true };
  if (system === "windows")
    return (
      <svg {...common}>
        <rect x="3" y="3" width="8" height="8" rx="1.2" />
        <rect x="13" y="3" width="8" height="8" rx="1.2" />
        <rect x="3" y="13" width="8" height="8" rx="1.2" />
        <rect x="13" y="13" width="8" height="8" rx="1.2" />
      </svg>
    );
  if (system === "macos")
    return (
      <svg {...common}>
        <rect x="4" y="4" width="16" height="11" rx="1.5" />
        <path d="M2 19h20" />
      </svg>
    );
  return (
    <svg {...common}>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M7 9l3 3-3 3M12 15h5" />
    </svg>
  );
}

function SystemCard({ system, mine, built, version }: { system: Platform; mine: boolean; built: Platform[] | null; version: string | null }) {
  const file = useReleaseLink(companionFile(system));
  const deb = useReleaseLink("companion.deb");
  const offered = built === null || built.includes(system);
  const name = platformName(system);
  return (
    <section className={mine ? "card border-2 border-accent" : "card"} aria-label={mine ? `${name}, your system` : name} data-testid={`get-${system}`}>
      <div className="flex items-center gap-3">
        <OsIcon system={system} />
        <h3 className="font-semibold">{name}</h3>
        {mine && <span className="pill pill-accent">Your system</span>}
      </div>
      <p className="text-sm muted mt-2">{KIND[system]}</p>
      <p className="mt-3">
        {offered ? (
          <External href={file} className={mine ? "btn btn-primary" : "btn"}>
            {`Download for ${name}${version ? ` (${version})` : ""}`}
          </External>
        ) : (
          <span className="text-sm">{notYetLine(system, built ?? [])}</span>
        )}
      </p>
      {offered && system === "linux" && (
        <p className="text-xs mt-2">
          <External href={deb}>The .deb package instead</External>
        </p>
      )}
      <ol className="list-decimal pl-5 mt-3 text-sm space-y-1">
        {STEPS[system].map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
    </section>
  );
}

export function GetTheApp({ dismissable = false, heading = "Get the app on your PC" }: { dismissable?: boolean; heading?: string }) {
  const mine = usePlatform();
  const [hidden, setHidden] = useState(() => dismissable && readStored(GET_THE_APP_HIDDEN_KEY) === "1");
  const release = useQuery({ ...queries.release("latest"), enabled: !hidden, retry: false });
  const health = useQuery({ ...queries.health(), enabled: !hidden, retry: false });
  if (hidden) return null;
  const version = release.data?.version ?? health.data?.clients?.latest_companion ?? null;
  const built = builtSystems(release.data?.platforms);
  return (
    <section className="mt-6" aria-label={heading} data-testid="get-the-app">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold">{heading}</h2>
          <p className="muted text-sm">
            {`The app moves the aircraft in and out of X-Plane on your PC and installs the plugin for you.${version ? ` The newest is ${version}.` : ""} Pick your system.`}
          </p>
        </div>
        {dismissable && (
          <button
            type="button"
            className="btn btn-sm"
            onClick={() => {
              writeStored(GET_THE_APP_HIDDEN_KEY, "1");
              setHidden(true);
            }}
          >
            I have it, hide this
          </button>
        )}
      </div>
      <div className="grid gap-3 mt-3 md:grid-cols-3">
        {PLATFORMS.map((system) => (
          <SystemCard key={system} system={system} mine={system === mine} built={built} version={version} />
        ))}
      </div>
      <ul className="text-sm muted mt-3 list-disc pl-5">
        <li>X-Plane 12.1.4 or later</li>
        <li>The Hot Start Challenger 650, the only aircraft for now</li>
        <li>The Discord account you signed in with</li>
      </ul>
    </section>
  );
}
