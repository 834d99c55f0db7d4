// What a page of this PC shows in a plain browser.
import { PathLink } from "./PathLink";
import { GetTheApp } from "./GetTheApp";

export function NotOnThisPc() {
  return (
    <div className="page" data-testid="not-on-this-pc">
      <div className="card mx-auto max-w-[32rem] text-center">
        <h1 className="page-title">This page is the companion's</h1>
        <p className="mt-3">
          It shows what the companion on your PC holds: the aircraft installed there, the session, the pending returns, the log and the
          settings. Open the companion on the PC that runs X-Plane to see it.
        </p>
        <p className="mt-4 flex justify-center gap-2">
          <PathLink to="/" className="btn">
            Back to the fleet
          </PathLink>
          <PathLink to="/guide" className="btn">
            Getting started
          </PathLink>
        </p>
      </div>
      <GetTheApp />
    </div>
  );
}
