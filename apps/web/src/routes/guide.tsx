// Getting started: the steps from installing the app and the plug-in to flying a shared airframe.
import { createFileRoute } from "@tanstack/react-router";
import type { ReactNode } from "react";
import { GetTheApp } from "../components/GetTheApp";
import { External } from "../components/parts";
import { PathLink } from "../components/PathLink";
import { useReleaseLink } from "../host/platform";

function Section({ n, id, title, children }: { n: number; id: string; title: string; children: ReactNode }) {
  return (
    <section id={id} className="card mt-5" aria-labelledby={`${id}-title`}>
      <div className="flex items-center gap-3">
        <span className="guide-number" aria-hidden="true">{n}</span>
        <h2 id={`${id}-title`}>{title}</h2>
      </div>
      <ol className="guide-steps">{children}</ol>
    </section>
  );
}

function Step({ title, children }: { title: string; children: ReactNode }) {
  return (
    <li>
      <h3>{title}</h3>
      <div className="text-sm mt-1">{children}</div>
    </li>
  );
}

function Guide() {
  const plugin = useReleaseLink("plugin.zip");
  return (
    <div className="reading" data-testid="guide">
      <h1 className="page-title">Getting started</h1>
      <p className="mt-2">
        Three parts, installed once: the website keeps each aircraft's state and its logbook, the app on your PC moves the aircraft in and out of X-Plane,
        and the plug-in shows who has it and draws the wear in the cockpit. The Hot Start Challenger 650 is the only aircraft for now.
      </p>

      <Section n={1} id="install" title="Install, everyone">
        <Step title="The app">
          <GetTheApp heading="Get the app on your PC" />
        </Step>
        <Step title="The plugin">
          <p>
            The button on Set up installs the newest plug-in into every X-Plane of your PC, with X-Plane closed. By hand, unzip the <code>Tandemwing</code> folder of{" "}
            <External href={plugin}>the plugin zip</External> into <code>X-Plane 12/Resources/plugins</code>. The plug-in tells the cockpit who has the aircraft,
            reads the oil and the oxygen, and draws the dirt and the bugs.
          </p>
        </Step>
        <Step title="Sign in">
          <p>Press Sign in with Discord in the app: your browser opens, you approve once, and the same account signs in on the site.</p>
        </Step>
      </Section>

      <div className="grid gap-0 lg:grid-cols-2 lg:gap-5">
        <Section n={2} id="owner" title="Owners: share your airframe">
          <Step title="Share it">
            <p>From the Fleet's share button, pick an airframe of your PC and choose who may fly it: just you, friends with a link, anyone who asks with your approval, or anyone signed in. The invite link comes at the end.</p>
          </Step>
          <Step title="Invite">
            <p>On the airframe's page, invite pilots by link and approve the ones who ask to join.</p>
          </Step>
          <Step title="Keep an eye on it">
            <p>The Fleet shows who has it, what waits for you and what happened; the airframe's pages keep its log, its wear and its history.</p>
          </Step>
        </Section>
        <Section n={3} id="pilot" title="Pilots: fly a shared airframe">
          <Step title="Join"><p>Open an invite link, or press Ask to join on an airframe of the Marketplace.</p></Step>
          <Step title="Book the aircraft"><p>With X-Plane closed, book it from its page. The app backs up what is in your airframes folder and installs the aircraft's newest state.</p></Step>
          <Step title="Sign the pre-flight"><p>Read what the last pilot left, the open items and the wear, and sign it.</p></Step>
          <Step title="Fly, then close X-Plane"><p>Fly as you like. Park, shut down and close X-Plane: the app waits for the aircraft's files to settle, then sends it back.</p></Step>
          <Step title="Write the handover"><p>A few words for the next pilot: what you noticed, what you left.</p></Step>
          <Step title="Watch a flight"><p>Follow another pilot's flight on the live map, read-only.</p></Step>
        </Section>
      </div>

      <Section n={4} id="maintenance" title="How the aircraft wears, and how it is kept">
        <Step title="Every return is judged"><p>The return is checked against the aircraft's limits: notes, warnings, and inspections that ground the aircraft until they are done.</p></Step>
        <Step title="The aircraft's own recorder"><p>Each flight's recorder gives the system cards and the trends over the last ten flights.</p></Step>
        <Step title="What the plugin measures, what the platform models"><p>The plug-in reads the oil servicing tank and the oxygen bottle at load, every ten minutes and at the end; the platform models the engine oil burn and the battery drain.</p></Step>
        <Step title="Faults, as the aircraft fails"><p>Faults are rolled at each return, weak parts first; an MEL deferral keeps the aircraft flying with the fault written down.</p></Step>
        <Step title="The jobs, on a parked aircraft"><p>Cleanings, changes, inspections, repairs and shop visits run on a parked aircraft. Four are done on the aircraft at the next load: oil, oxygen, fire bottles and the air-driven generator.</p></Step>
        <Step title="The programme"><p>The inspection programme counts hours and cycles and shows what comes due.</p></Step>
        <Step title="Your own lines on the sheet"><p>Write a defect or an observation in the technical log; the next pilot reads it at the pre-flight.</p></Step>
      </Section>

      <section className="card mt-5" aria-labelledby="never-title">
        <h2 id="never-title">What never happens</h2>
        <p className="mt-2 text-sm">
          Nothing in your aircraft's files is ever modified. The app copies whole airframe folders only while X-Plane is closed and keeps a backup of every booking.
          A return that cannot be sent waits among the returns waiting on This PC: nothing is lost.
        </p>
      </section>
      <p className="mt-5"><PathLink to="/" className="underline">Back to the start</PathLink></p>
    </div>
  );
}

export const Route = createFileRoute("/guide")({ component: Guide });
