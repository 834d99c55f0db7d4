// The bar over a signed-in reader's page: crumbs, the search, the live pill, the UTC clock, the bell.
import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import type { Me } from "@tdw/api-client";
import { Fragment, useState, type FormEvent } from "react";
import { queries } from "../../api";
import { useNow } from "../../lib/clock";
import { crumbIds, crumbs, livePill } from "../../lib/frame";
import { toggleNotifications, useNotificationsOpen } from "../Notifications";
import { LiveDot } from "../LiveDot";
import { External } from "../parts";
import { Icon } from "./Icon";

export function useUtcClock(): string {
  return new Date(useNow()).toISOString().slice(11, 19);
}

// The clock in a component of its own: its tick each second renders this span alone, not the bar.
export function UtcClock() {
  const clock = useUtcClock();
  return (
    <span className="clock" data-testid="utc-clock">
      {clock} <small>UTC</small>
    </span>
  );
}

function Crumbs({ path }: { path: string }) {
  const { id, fid } = crumbIds(path);
  const airframe = useQuery({ ...queries.airframe(id ?? ""), enabled: id !== null });
  // A flight's record (most of it the 4 MB track) is asked for by the flight's page, once its
  // first screen is shown; the crumb reads that answer.
  const flight = useQuery({ ...queries.flight(id ?? "", fid ?? ""), enabled: false });
  const reg = (airframe.data as { identity?: { reg?: string } } | undefined)?.identity?.reg ?? null;
  const f = (flight.data as { flight?: { takeoff_icao?: string | null; landing_icao?: string | null } } | undefined)?.flight ?? null;
  const list = crumbs(path, { reg, flight: f });
  if (list.length === 0) return null;
  return (
    <nav className="crumbs" aria-label="Breadcrumb">
      {list.map((c, i) => {
        const last = i === list.length - 1;
        return (
          <Fragment key={i}>
            {i > 0 && <span aria-hidden="true">/</span>}
            {c.to && !last ? (
              <Link to={c.to as never} className="no-underline">
                {c.label}
              </Link>
            ) : (
              <span className={last ? "crumb-here" : undefined} aria-current={last ? "page" : undefined}>
                {c.label}
              </span>
            )}
          </Fragment>
        );
      })}
    </nav>
  );
}

function LivePill() {
  const member = useQuery({ ...queries.airframes("member", ""), refetchInterval: 30_000, staleTime: 30_000 });
  const pill = livePill((member.data?.items ?? []) as never);
  if (!pill) return null;
  return (
    <Link to={"/" as never} className="live-pill no-underline" title={pill.title} data-testid="live-pill">
      <LiveDot />
      {pill.text}
    </Link>
  );
}

export function WorkBar({ path }: { path: string }) {
  const navigate = useNavigate();
  const [text, setText] = useState("");
  const feed = useQuery(queries.notifications());
  const open = useNotificationsOpen();
  const unread = feed.data?.unread ?? 0;
  const search = (event: FormEvent) => {
    event.preventDefault();
    void navigate({ to: "/airframes" as never, search: { scope: "public", q: text.trim(), joined: "include", sort: "updated", continent: "" } as never });
  };
  return (
    <header className="topbar" data-work-bar>
      <div className="topbar-row">
        <Crumbs path={path} />
        <form role="search" className="topsearch ml-4 flex-1 max-w-md" onSubmit={search}>
          <input
            className="w-full bg-transparent outline-none"
            aria-label="Search airframes"
            placeholder="Search airframes by registration, name, airport"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </form>
        <div className="ml-auto flex items-center gap-3">
          <LivePill />
          <UtcClock />
          <button
            type="button"
            className={open ? "iconbtn iconbtn-active relative" : "iconbtn relative"}
            title="Notifications"
            aria-label={`Notifications, ${unread} unread`}
            aria-expanded={open}
            onClick={toggleNotifications}
          >
            <Icon name="bell" />
            {unread > 0 && <span className="nav-badge absolute -top-1 -right-1">{unread}</span>}
          </button>
        </div>
      </div>
    </header>
  );
}

export function AlphaBand({ me }: { me: Me }) {
  const config = useQuery(queries.config());
  const invite = (config.data as { discord_invite?: string | null } | undefined)?.discord_invite ?? null;
  const inRoom = (me as Me & { in_crew_room?: boolean }).in_crew_room === true;
  return (
    <div className="alpha-band" data-testid="alpha-band">
      <span className="alpha-tag">Alpha</span> Things break now and then and get fixed. Found one? Say it in the crew room on Discord.
      {invite && (
        <>
          {" "}
          <External href={invite} className="alpha-link">
            {inRoom ? "Open Discord" : "Join the server"}
          </External>
        </>
      )}
    </div>
  );
}
