// How your data is kept: the privacy notice.
import { createFileRoute } from "@tanstack/react-router";
import type { ReactNode } from "react";
import { PathLink } from "../components/PathLink";

function Part({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-6" aria-label={title}>
      <h2>{title}</h2>
      <div className="mt-2 grid gap-2">{children}</div>
    </section>
  );
}

function Privacy() {
  return (
    <div className="reading" data-testid="privacy">
      <h1 className="page-title">How your data is kept</h1>
      <p className="mt-2">Plain words on what Corvane keeps of you and of the aircraft you fly, who sees it, and how to take it away.</p>
      <Part title="What the platform keeps">
        <ul className="list-disc pl-5 grid gap-1">
          <li>Your profile: your Discord account's id, name, picture and the e-mail address Discord shares; your first and last name; your handle.</li>
          <li>Your choices: what the others see of you, whether you get e-mails, whether your name goes with your seat in a shared cockpit.</li>
          <li>Your memberships, your requests to join, the invites you used and the aircraft you own.</li>
          <li>Your bookings and the app's sessions, with the position published while you fly.</li>
          <li>Your flights and the events the aircraft reports: the recorder's track, the landing, the limits, the system figures and the technical log entries.</li>
          <li>The aircraft's own state files, copied whole at every return, with the FMS flight log, the ACARS messages and the avionics settings.</li>
          <li>The log of what happened on each aircraft, which is only ever added to.</li>
          <li>The errors the app and the pages met, as they were shown to you, with the app's version and your system; never your files, and no path with your name in it.</li>
        </ul>
      </Part>
      <Part title="Who sees what">
        <p>The members of an aircraft see you as you chose: your name or your handle, seen by every member or by the owner and the captains only. An owner is always named as the owner. The administrators see everyone.</p>
        <p>A visitor without a session sees nothing of any aircraft or pilot. The state files are shown to nobody: they only move between the platform and the PC of the pilot who has the aircraft.</p>
      </Part>
      <Part title="Where and for how long">
        <p>The servers are in the European Union. Your data is kept while your account exists. When you delete it, your name, handle, e-mail and Discord link go at once; the aircraft's history stays whole, attributed to a removed pilot.</p>
      </Part>
      <Part title="What you can do">
        <p>Change what the others see under Account, Privacy. Delete your account under Account, Leave the platform. Ask the administrators for an export from Help. The platform claims no ownership of the states you upload.</p>
      </Part>
      <Part title="Who runs it">
        <p>Corvane is run for a circle of simulator pilots, free during the beta, and is not affiliated with the makers of the aircraft add-ons or of the simulator.</p>
      </Part>
      <p className="mt-6"><PathLink to="/" className="underline">Back to the start</PathLink></p>
    </div>
  );
}

export const Route = createFileRoute("/privacy")({ component: Privacy });
