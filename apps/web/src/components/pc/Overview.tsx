// The This PC overview: the program's version, the three facts, the session, the set-up and its files.
import { useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import type { ReactNode } from "react";
import { useHost, type Host } from "../../host/adapter";
import { hostQueries } from "../../host/queries";
import { companionFact, folderFact, newerOut, pluginFact, type Fact as FactValue } from "../../lib/thisPc";
import { PathLink } from "../PathLink";
import { SessionCard } from "./SessionCard";

const TONE = { ok: "tone-ok", warn: "tone-warn", plain: "" } as const;

export function Fact({ label, fact, testId }: { label: string; fact: FactValue; testId: string }) {
  return (
    <div className="tile min-w-0" data-testid={testId}>
      <div className="kicker">{label}</div>
      <div className={`font-semibold truncate ${TONE[fact.tone]}`} title={fact.value} data-testid={`${testId}-value`} data-tone={fact.tone}>
        {fact.value}
      </div>
      <div className="text-xs muted mt-1">{fact.note}</div>
    </div>
  );
}

function Section({ title, sub, children }: { title: string; sub: string; children: ReactNode }) {
  return (
    <section className="mt-6" aria-label={title}>
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="text-sm muted">{sub}</p>
      <div className="mt-3">{children}</div>
    </section>
  );
}

export function Overview() {
  const host = useHost() as Host;
  const info = useQuery(hostQueries.info(host));
  const status = useQuery(hostQueries.status(host));
  if (!info.data) return <p className="muted">Reading this PC...</p>;
  const i = info.data;
  const out = newerOut(i);
  return (
    <div data-testid="this-pc">
      <div className="page-head flex items-start justify-between gap-3">
        <div>
          <h1 className="page-title">This PC</h1>
          <p className="muted">What the companion has on this PC and what it is doing. The aircraft are on the Fleet; the first evening's steps on Set up.</p>
        </div>
        <p className="text-xs muted whitespace-nowrap" data-testid="pc-version">
          {`companion ${i.version}`}
          {out && <span className="tone-warn">{out}</span>}
        </p>
      </div>
      <Section title="What this PC has" sub="What Corvane needs here, each with its state.">
        <div className="grid gap-3 md:grid-cols-3">
          <Fact label="The airframes folder" fact={folderFact(i, status.data?.length ?? 0)} testId="fact-folder" />
          <Fact label="The plugin in X-Plane" fact={pluginFact(i)} testId="fact-plugin" />
          <Fact label="The companion" fact={companionFact(i)} testId="fact-companion" />
        </div>
      </Section>
      <Section title="What is happening" sub="The flight the companion watches, its events, and the way to stop it or to cancel the booking.">
        <SessionCard info={i} />
      </Section>
      <Section title="The set-up" sub="Five steps from the install to the first flight together, ticked from what the companion sees.">
        <div className="card">
          <p>
            Sign in, the plugin, the folder, an airframe shared or joined, a first booking. The page stays until you hide it and comes back when a
            step comes undone.
          </p>
          <p className="mt-2">
            <PathLink to="/setup" className="btn">
              Open Set up
            </PathLink>
          </p>
        </div>
      </Section>
      <Section
        title="Where its files are"
        sub="Nothing of the aircraft add-on's own files is ever modified: the companion copies whole folders, only while X-Plane is closed."
      >
        <dl className="card text-sm grid grid-cols-[6rem_1fr] gap-y-2">
          <dt className="font-semibold">Home</dt>
          <dd>
            <span className="mono">{i.home}</span>: a backup of every booking, the returns waiting to be sent, the held ones.
          </dd>
          <dt className="font-semibold">Session</dt>
          <dd>{`kept in the ${i.token_store}.`}</dd>
          <dt className="font-semibold">Log</dt>
          <dd>
            <span className="mono">{i.log_path}</span>{" "}
            <Link to="/pc/log" className="underline">
              read it here
            </Link>
          </dd>
        </dl>
      </Section>
    </div>
  );
}
