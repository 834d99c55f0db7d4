import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute, useNavigate } from "@tanstack/react-router";
import { useState, type FormEvent, type ReactNode } from "react";
import { queries } from "../api";
import { ShareAnAirframe } from "../components/airframe/ShareDialog";
import { External } from "../components/parts";
import { NotOnThisPc } from "../components/NotOnThisPc";
import { PathLink } from "../components/PathLink";
import { PluginStep } from "../components/PluginStep";
import { useHost, type Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import { inviteCode, setUpState } from "../lib/setup";

function Step({ done, number, title, children }: { done: boolean; number: number; title: string; children: ReactNode }) {
  return (
    <li className={done ? "step step-done" : "step step-todo"} data-testid={`step-${number}`} data-done={done}>
      <span className="step-mark" aria-hidden="true">{done ? "✓" : number}</span>
      <div>
        <h2 className="font-semibold">{title}</h2>
        {children}
      </div>
    </li>
  );
}

function LinkForm() {
  const navigate = useNavigate();
  const [text, setText] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const code = inviteCode(text);
    if (code) void navigate({ to: "/invites/$code" as never, params: { code } as never });
  };
  return (
    <form className="flex gap-2 mt-2" onSubmit={submit}>
      <input className="input flex-1" aria-label="The invite link" placeholder="paste the link your friend sent" value={text} onChange={(e) => setText(e.target.value)} />
      <button type="submit" className="btn btn-primary" disabled={text.trim() === ""}>
        Open it
      </button>
    </form>
  );
}

function SetUpPage({ host }: { host: Host }) {
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const info = useQuery(hostQueries.info(host));
  const status = useQuery(hostQueries.status(host));
  const me = useQuery(queries.me());
  const config = useQuery(queries.config());
  const [linkOpen, setLinkOpen] = useState(false);
  const hide = useMutation({
    mutationFn: () => host.settingsUpdate({ setup_hidden: true }),
    onSuccess: async () => {
      await queryClient.invalidateQueries({ queryKey: ["host", "info"] });
      void navigate({ to: "/" as never });
    },
  });
  if (!info.data) return <p className="muted">Reading this PC...</p>;
  const i = info.data;
  const rows = status.data ?? [];
  const state = setUpState(i, rows, Boolean(me.data));
  const byMe = rows.filter((r) => r.classification === "shared_by_me").length;
  const withMe = rows.filter((r) => r.classification === "shared_with_me").length;
  const invite = (config.data as { discord_invite?: string | null } | undefined)?.discord_invite ?? null;
  return (
    <div data-testid="setup">
      <div className="page-head flex items-start justify-between gap-3">
        <div>
          <h1 className="page-title">Set up</h1>
          <p className="muted">Five steps from the install to the first flight together. The ticks follow what Corvane sees on this PC; the page stays until you hide it.</p>
          <p className="text-sm muted">
            You need X-Plane 12.1.4 or later on Linux with the Challenger 650 installed, and a Discord account. Nothing else: the plugin comes from here, the
            aircraft come from the Fleet.
          </p>
        </div>
        <span className="pill whitespace-nowrap" data-testid="setup-count">{`${state.done} of ${state.total} done`}</span>
      </div>
      <ol className="steps">
        <Step done={state.signedIn} number={1} title="Sign in with Discord">
          {me.data ? (
            <p className="text-sm tone-ok">{`Signed in as ${me.data.user.handle}.`}</p>
          ) : (
            <p className="text-sm tone-warn">Not signed in: the button is at the top.</p>
          )}
        </Step>
        <PluginStep installed={i.plugin_installed} current={i.plugin_current} ready={i.plugin_ready} />
        <Step done={state.folder} number={3} title="Your airframes folder">
          <p className="text-sm muted">
            Corvane reads X-Plane 12/Output/CL650/airframes, found from your X-Plane installations. It never changes a file of the aircraft: booking an aircraft
            copies a whole folder in, and the return copies it out.
          </p>
          {i.airframes_dir ? (
            <p className="text-sm tone-ok">{`${i.airframes_dir}, ${rows.length} airframes found.`}</p>
          ) : (
            <p className="text-sm tone-warn">{i.airframes_dir_error ?? "Not found yet."}</p>
          )}
          {!state.folder && (
            <PathLink to="/pc/settings" className="underline text-sm">
              Set the folder
            </PathLink>
          )}
        </Step>
        <Step done={state.shared > 0} number={4} title="Share an airframe, or join a friend's">
          <p className="text-sm muted">Sharing puts one of your airframes on Corvane and gives you a link for your friends. A friend's link makes you a pilot of theirs.</p>
          <p className="text-sm">
            {state.shared > 0
              ? `${byMe} shared by you, ${withMe} shared with you.`
              : rows.length > 0
                ? `${rows.length} airframes on this PC, none shared yet.`
                : "No airframe found yet."}
          </p>
          <div className="mt-2">
            <ShareAnAirframe />
          </div>
          <button type="button" className="btn btn-sm mt-2" aria-expanded={linkOpen} onClick={() => setLinkOpen(!linkOpen)}>
            I have a link
          </button>
          {linkOpen && <LinkForm />}
        </Step>
        <Step done={state.flown > 0} number={5} title="Book an aircraft and fly once">
          <p className="text-sm muted">
            On the Fleet, press Book the aircraft with X-Plane closed, then start X-Plane and fly. Corvane uploads the aircraft when you close X-Plane parked and
            shut down. Only the pilot who has it can fly it meanwhile.
          </p>
          {state.flown > 0 ? (
            <p className="text-sm tone-ok">{`${state.flown} aircraft booked or returned from this PC.`}</p>
          ) : (
            <p className="text-sm">Ticks after the first booking or return made from this PC.</p>
          )}
          {state.flown === 0 && (
            <PathLink to="/" className="underline text-sm">
              Open the Fleet
            </PathLink>
          )}
        </Step>
      </ol>
      {state.finished ? (
        <div className="notice mt-4" data-testid="setup-finished">
          You are flying. Corvane uploads the aircraft when you close X-Plane; the Fleet tells you who has what. This page can go; it comes back by itself if a
          step comes undone, and the same words live under Help.{" "}
          <button type="button" className="btn btn-sm" disabled={hide.isPending} onClick={() => hide.mutate()}>
            Done, hide this
          </button>
        </div>
      ) : (
        <p className="text-xs muted mt-4">
          Nothing in your aircraft's files is ever modified: Corvane copies whole folders, only while X-Plane is closed, and keeps a backup of every booking
          under its home.
        </p>
      )}
      {invite && (
        <p className="text-xs muted mt-2">
          Not a step, but worth it: <External href={invite}>join the crew room on Discord</External>, where bugs and the word on new versions go. The badge, and
          the Verified role on Discord, follow at your next sign-in.
        </p>
      )}
    </div>
  );
}

function SetUp() {
  const host = useHost();
  if (!host) return <NotOnThisPc />;
  return (
    <div className="page">
      <SetUpPage host={host} />
    </div>
  );
}

export const Route = createFileRoute("/setup")({ component: SetUp });
