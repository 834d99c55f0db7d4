// The signed-in reader's navigation rail.
import { useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import type { Me } from "@tdw/api-client";
import { createContext, useContext, type ReactNode } from "react";
import { useHost, type Host } from "../../host/adapter";
import { hostQueries } from "../../host/queries";
import { pilotName } from "../../lib/format";
import { railActive, type RailLink as RailPlace } from "../../lib/frame";
import { setUpState } from "../../lib/setup";
import { BrandMark } from "../BrandMark";
import { LiveDot } from "../LiveDot";
import { Avatar } from "../parts";
import { PathLink } from "../PathLink";
import { Icon, type IconName } from "./Icon";

// The place the link stands for is the page shown: an airframe's pages are the Fleet's, as their
// crumbs say, not the Marketplace's whose list shares their address's start.
const RailPath = createContext("/");

function RailLink({ to, search, icon, place, children }: { to: string; search?: Record<string, unknown>; icon: IconName; place: RailPlace; children: ReactNode }) {
  const active = railActive(place, useContext(RailPath));
  return (
    <Link
      to={to as never}
      search={search as never}
      className={active ? "navlink navlink-active" : "navlink"}
      aria-current={active ? "page" : undefined}
      activeOptions={{ exact: true, includeSearch: false }}
    >
      <Icon name={icon} />
      {children}
    </Link>
  );
}

function Group({ name, heading = true, children }: { name: string; heading?: boolean; children: ReactNode }) {
  return (
    <nav className="nav-group" aria-label={name}>
      {heading && <h2>{name}</h2>}
      {children}
    </nav>
  );
}

function ThisPcLinks({ host, signedIn }: { host: Host; signedIn: boolean }) {
  const info = useQuery(hostQueries.info(host));
  const status = useQuery(hostQueries.status(host));
  const i = info.data;
  const state = i ? setUpState(i, status.data ?? [], signedIn) : null;
  const showSetUp = state !== null && (!i!.settings.setup_hidden || !state.finished);
  return (
    <>
      {showSetUp && (
        <RailLink to="/setup" icon="book" place="setup">
          Set up
          <span className="nav-badge ml-auto">{`${state.done} of ${state.total}`}</span>
        </RailLink>
      )}
      <RailLink to="/pc" icon="pc" place="pc">
        This PC
        {i?.session && <LiveDot className="ml-auto bg-ok" role="img" label={i.session.watch ? "watching a flight" : "flying"} />}
      </RailLink>
    </>
  );
}

export function Sidebar({ me, path, onSignOut, signingOut }: { me: Me; path: string; onSignOut: () => void; signingOut: boolean }) {
  const host = useHost();
  const user = me.user as Me["user"] & { is_admin?: boolean };
  const name = pilotName(user);
  return (
    <RailPath.Provider value={path}>
      <aside className="sidebar" data-testid="sidebar">
        <Link to={"/" as never} className="brand flex items-center gap-2 font-bold no-underline mb-4">
          <BrandMark size={28} />
          Corvane
        </Link>
        <Group name="Operations">
          <RailLink to="/" icon="grid" place="fleet">
            Fleet
          </RailLink>
          <RailLink to="/logbook" search={{ scope: "mine", page: 1, airframe: "", pilot: "", q: "" }} icon="log" place="logbook">
            Logbook
          </RailLink>
          <RailLink to="/schedule" search={{ day: "" }} icon="calendar" place="schedule">
            Schedule
          </RailLink>
          <RailLink to="/airframes" search={{ scope: "public", joined: "exclude", sort: "updated", q: "", continent: "" }} icon="plane" place="marketplace">
            Marketplace
          </RailLink>
          <RailLink to="/transfers" icon="swap" place="transfers">
            Transfers
          </RailLink>
        </Group>
        {host && (
          <Group name="This PC">
            <ThisPcLinks host={host} signedIn />
          </Group>
        )}
        {user.is_admin && (
          <Group name="Administration">
            <RailLink to="/admin" search={{ tab: "users", q: "" }} icon="shield" place="admin">
              Admin
            </RailLink>
          </Group>
        )}
        <div className="mt-auto pt-4">
          <Group name="Settings" heading={false}>
            <RailLink to="/settings" icon="gear" place="settings">
              Settings
            </RailLink>
            <PathLink to="/account" className="nav-card flex items-center gap-2 no-underline mt-2">
              <Avatar handle={user.handle} name={name} picture={user.avatar_url} />
              <span className="min-w-0">
                <span className="block text-white truncate">{user.handle}</span>
                <span className="block text-xs truncate">{user.is_admin ? "Administrator" : name}</span>
              </span>
            </PathLink>
            <div className="flex gap-2 mt-2">
              <PathLink to="/guide" className="btn btn-sm btn-nav flex-1">
                Help
              </PathLink>
              <button type="button" className="btn btn-sm btn-nav flex-1" disabled={signingOut} onClick={onSignOut}>
                Sign out
              </button>
            </div>
          </Group>
        </div>
      </aside>
    </RailPath.Provider>
  );
}
