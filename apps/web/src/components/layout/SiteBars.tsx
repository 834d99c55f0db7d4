// The bars and footers of the frame: while /me is pending, for a visitor, and the pilot's footer.
import { useLocation } from "@tanstack/react-router";
import { useState } from "react";
import { useHost } from "../../host/adapter";
import { useReleaseLink } from "../../host/platform";
import { BrandMark } from "../BrandMark";
import { External } from "../parts";
import { PathLink } from "../PathLink";
import { SignIn } from "../SignIn";

export function BareBar() {
  return (
    <header className="topbar-site" data-testid="bare-bar">
      <div className="topbar-site-row">
        <span className="topbar-brand flex items-center gap-2">
          <BrandMark size={28} />
          Corvane
        </span>
      </div>
    </header>
  );
}

const SITE_LINKS: [string, string][] = [
  ["/#how-it-works", "How it works"],
  ["/#the-record", "The record"],
  ["/#questions", "Questions"],
  ["/guide", "Getting started"],
];

function SiteLinks({ onFollow }: { onFollow?: () => void }) {
  const host = useHost();
  return (
    <>
      {SITE_LINKS.map(([to, label]) => (
        <a key={to} href={to} onClick={onFollow}>
          {label}
        </a>
      ))}
      {host && (
        <PathLink to="/settings" className="">
          Settings
        </PathLink>
      )}
    </>
  );
}

export function TopBar() {
  const location = useLocation();
  const [open, setOpen] = useState(false);
  return (
    <header className="topbar-site" data-testid="top-bar">
      <div className="topbar-site-row">
        <PathLink to="/" className="topbar-brand flex items-center gap-2">
          <span className="sr-only">Corvane, the home page</span>
          <BrandMark size={34} />
          <span aria-hidden="true">Corvane</span>
        </PathLink>
        <nav className="topbar-site-nav" aria-label="Site">
          <SiteLinks />
        </nav>
        <div className="topbar-site-actions" id="sign-in">
          <SignIn next={location.href || "/"} className="btn btn-dark" />
          <button type="button" className="btn topbar-menu" aria-expanded={open} onClick={() => setOpen(!open)}>
            {open ? "Close" : "Menu"}
          </button>
        </div>
      </div>
      {open && (
        <nav className="topbar-sheet flex flex-col gap-2" aria-label="Site, folded">
          <SiteLinks onFollow={() => setOpen(false)} />
        </nav>
      )}
    </header>
  );
}

export function PilotFooter() {
  return (
    <footer className="text-xs muted px-7 py-4" data-testid="pilot-footer">
      Corvane, shared aircraft and fleet management for X-Plane 12. Nothing here changes your aircraft's files; the companion copies whole folders.{" "}
      <PathLink to="/guide" className="underline">
        Help
      </PathLink>{" "}
      <PathLink to="/privacy" className="underline">
        How your data is kept
      </PathLink>
    </footer>
  );
}

export function VisitorFooter() {
  const download = useReleaseLink("companion.msi");
  return (
    <footer className="site-footer" data-testid="visitor-footer">
      <div className="mx-auto max-w-[72rem] grid gap-6 md:grid-cols-4">
        <div>
          <div className="site-footer-title flex items-center gap-2">
            <BrandMark size={22} />
            Corvane
          </div>
          <p className="text-sm mt-2">Shared aircraft and fleet management for X-Plane 12. The Hot Start Challenger 650 is the only aircraft for now.</p>
        </div>
        <nav aria-label="The platform">
          <h2 className="site-footer-title">The platform</h2>
          <ul className="footer-links text-sm mt-2">
            <li><a href="/#how-it-works">How it works</a></li>
            <li><a href="/#the-record">The record</a></li>
            <li><a href="/#maintenance">Wear and failures</a></li>
            <li><a href="/#sharing">Sharing and privacy</a></li>
            <li><a href="/#questions">Questions</a></li>
          </ul>
        </nav>
        <nav aria-label="Pilots">
          <h2 className="site-footer-title">Pilots</h2>
          <ul className="footer-links text-sm mt-2">
            <li><PathLink to="/guide">Getting started</PathLink></li>
            <li><External href={download} className="">Download the app</External></li>
            <li><a href="/#what-you-need">What you need</a></li>
            <li><a href="#sign-in">Sign in with Discord</a></li>
          </ul>
        </nav>
        <nav aria-label="Trust">
          <h2 className="site-footer-title">Trust</h2>
          <ul className="footer-links text-sm mt-2">
            <li><a href="/#questions">Nothing in your aircraft's files is changed</a></li>
            <li><a href="/#questions">The platform is the only logbook</a></li>
            <li><a href="/#questions">Free until the end of 2026</a></li>
            <li><PathLink to="/privacy">How your data is kept</PathLink></li>
          </ul>
        </nav>
      </div>
      <p className="text-xs mt-6 text-center">Corvane is not affiliated with Hot Start, X-Aviation, Laminar Research or Bombardier.</p>
    </footer>
  );
}
