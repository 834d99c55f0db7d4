// What the program's window shows on the home path to someone signed out.
import { useQuery } from "@tanstack/react-query";
import { useHost, type Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import { PathLink } from "./PathLink";
import { PluginStep } from "./PluginStep";
import { SignIn } from "./SignIn";

export function Welcome() {
  const host = useHost() as Host;
  const info = useQuery(hostQueries.info(host));
  if (!info.data) return null;
  const i = info.data;
  const found = i.airframes_dir !== null;
  return (
    <div className="page max-w-3xl" data-testid="welcome">
      <h1 className="page-title">Welcome to Corvane</h1>
      <p className="muted mt-1">One aircraft, a few friends, one record that remembers everything. Corvane needs three things on this PC.</p>
      <ol className="steps mt-4">
        <li className="step step-todo">
          <span className="step-mark" aria-hidden="true">1</span>
          <div>
            <h2 className="font-semibold">Sign in with Discord</h2>
            <p className="text-sm muted">Your browser opens, you approve once, the window comes back signed in.</p>
            <div className="mt-2">
              <SignIn next="/" />
            </div>
          </div>
        </li>
        <PluginStep installed={i.plugin_installed} current={i.plugin_current} ready={i.plugin_ready} primary={false} />
        <li className={found ? "step step-done" : "step step-todo"}>
          <span className="step-mark" aria-hidden="true">{found ? "✓" : "3"}</span>
          <div>
            <h2 className="font-semibold">{`Airframes folder: ${found ? "found" : "not found"}`}</h2>
            <p className={`text-sm ${found ? "tone-ok" : "tone-warn"}`}>{i.airframes_dir ?? i.airframes_dir_error ?? "No X-Plane 12 with the Challenger 650 found on this PC."}</p>
            <PathLink to="/pc/settings" className="underline text-sm">
              {found ? "Choose another" : "Choose the folder"}
            </PathLink>
          </div>
        </li>
      </ol>
      <p className="text-xs muted mt-4">
        Nothing in your aircraft's files is ever modified: Corvane copies whole folders, only while X-Plane is closed, and keeps a backup of every booking.
      </p>
    </div>
  );
}
