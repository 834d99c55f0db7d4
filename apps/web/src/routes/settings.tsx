import { useQuery } from "@tanstack/react-query";
import { createFileRoute } from "@tanstack/react-router";
import { useEffect, useState, type ReactNode } from "react";
import { queries } from "../api";
import { PathLink } from "../components/PathLink";
import { PcSettings } from "../components/PcSettings";
import { useHost } from "../host/adapter";
import { hostQueries } from "../host/queries";
import { applyTextSize, readTextSize, TEXT_SIZES, type TextSize } from "../lib/textSize";
import { applyTheme, resolveTheme, THEMES, useTheme } from "../lib/theme";

function Section({ id, title, sub, children }: { id?: string; title: string; sub: ReactNode; children: ReactNode }) {
  return (
    <section id={id} className="mt-6" aria-label={title}>
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="text-sm muted">{sub}</p>
      <div className="mt-3">{children}</div>
    </section>
  );
}

function Reading() {
  const host = useHost();
  const theme = useTheme();
  const [size, setSize] = useState<TextSize>(readTextSize);
  return (
    <div className="grid gap-3 md:grid-cols-2">
      <div className="card" role="radiogroup" aria-label="Text size">
        <h3 className="font-semibold">Text size</h3>
        <p className="text-sm muted">Everything scales with it, the tables and the cockpit facts too.</p>
        <div className="mt-2 flex gap-2">
          {TEXT_SIZES.map((s) => (
            <button
              key={s.value}
              type="button"
              role="radio"
              aria-checked={size === s.value}
              className={size === s.value ? "btn btn-primary" : "btn"}
              onClick={() => {
                applyTextSize(s.value);
                setSize(s.value);
              }}
            >
              {s.label}
            </button>
          ))}
        </div>
      </div>
      <div className="card" role="radiogroup" aria-label="Appearance">
        <h3 className="font-semibold">Appearance</h3>
        <p className="text-sm muted">{host ? "The companion's window follows it." : "The maps follow it too."}</p>
        <div className="mt-2 flex gap-2">
          {THEMES.map((t) => (
            <button
              key={t.value}
              type="button"
              role="radio"
              aria-checked={theme === t.value}
              title={t.hint}
              className={theme === t.value ? "btn btn-primary" : "btn"}
              onClick={() => {
                applyTheme(t.value);
                host?.setWindowTheme(t.value === "system" ? null : resolveTheme(t.value)).catch(() => undefined);
              }}
            >
              {t.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

function PcLead() {
  const host = useHost();
  const info = useQuery({ ...hostQueries.info(host!), enabled: host !== null });
  const i = info.data;
  let tail = "";
  if (i) {
    tail = ` Companion ${i.version}`;
    tail += i.plugin_installed === true ? `, the plugin in X-Plane${i.plugin_ready ? ` (${i.plugin_ready} fetched)` : ""}` : ", no plugin found in X-Plane";
    tail += ".";
  }
  return <>{`The companion on this PC: where the airframes are, what a booking brings, how it updates and starts.${tail}`}</>;
}

function PcLink({ to, title, text }: { to: string; title: string; text: string }) {
  return (
    <PathLink to={to} className="card flex items-center justify-between gap-3 no-underline">
      <span>
        <span className="font-semibold block">{title}</span>
        <span className="text-sm muted">{text}</span>
      </span>
      <span className="text-sm">Open</span>
    </PathLink>
  );
}

function Settings() {
  const host = useHost();
  const me = useQuery(queries.me());
  const signedIn = Boolean(me.data);
  useEffect(() => {
    // Arriving at the section of this PC from its old address.
    if (host && window.location.hash === "#pc") document.getElementById("pc")?.scrollIntoView();
  }, [host]);
  const lead = host
    ? "How the pages read, the companion on this PC, and who you are to the others. Save keeps the folder, the liveries and the updates; the start-up applies at once."
    : signedIn
      ? "How the pages read, and who you are to the others."
      : "How the pages read. Sign in for the rest.";
  return (
    <div className="page" data-testid="settings">
      <h1 className="page-title">Settings</h1>
      <p className="muted">{lead}</p>
      <Section title="Reading" sub="Kept on this device alone.">
        <Reading />
      </Section>
      {host && (
        <Section id="pc" title="This PC" sub={<PcLead />}>
          <PcSettings />
        </Section>
      )}
      {signedIn && (
        <Section title="You" sub="What the other pilots see of you, your profile, your Discord, and leaving the platform.">
          <div className="grid gap-3">
            <PcLink
              to="/account"
              title="Account & privacy"
              text="Your first and last name, your handle, what the other pilots see of you, the e-mails you receive, leaving the platform."
            />
            <PcLink to="/privacy" title="How your data is kept" text="What the platform keeps of you and of the aircraft, who sees it, how to take it away." />
          </div>
        </Section>
      )}
    </div>
  );
}

export const Route = createFileRoute("/settings")({ component: Settings });
