// Account & privacy: the profile, what the others see, the e-mails, the crew room and leaving.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute, useNavigate } from "@tanstack/react-router";
import type { Me } from "@tdw/api-client";
import { useState, type FormEvent, type ReactNode } from "react";
import { api, queries, unwrap } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { Avatar, External } from "../components/parts";
import { PathLink } from "../components/PathLink";
import { syncHostSession, useHost } from "../host/adapter";
import { deletionConfirmed, fullName, missingNames, shortName } from "../lib/account";
import { formatDate } from "../lib/format";

type PreferenceKey = "name_shown" | "seen_by" | "picture_shown" | "crew_named" | "email_notifications";
type Preferences = Partial<Record<PreferenceKey, string | boolean>> & { has_email?: boolean };

/** One preference, sent alone at the moment it changes, with its own request state. */
function usePreference(key: PreferenceKey) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (value: string | boolean) => unwrap(await api.PATCH("/api/v1/me/preferences", { body: { [key]: value } as never })),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: ["preferences"] }),
  });
}

function Choice({ name, value, current, label, note, disabled, onPick }: { name: string; value: string; current: unknown; label: string; note: ReactNode; disabled: boolean; onPick: (v: string) => void }) {
  return (
    <label className="flex gap-2 items-start py-1">
      <input type="radio" name={name} value={value} checked={current === value} disabled={disabled} onChange={() => onPick(value)} className="mt-1" />
      <span>
        <span className="font-medium">{label}</span>
        <span className="block text-sm muted">{note}</span>
      </span>
    </label>
  );
}

function Box({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex gap-2 items-center py-1">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function Privacy({ me, prefs }: { me: Me; prefs: Preferences }) {
  const name = usePreference("name_shown");
  const picture = usePreference("picture_shown");
  const seen = usePreference("seen_by");
  const crew = usePreference("crew_named");
  const u = me.user as Me["user"] & { first_name?: string | null; last_name?: string | null };
  return (
    <>
      <fieldset className="mt-3" role="radiogroup" aria-label="Your name">
        <legend className="font-semibold">Your name</legend>
        <Choice name="name_shown" value="full" current={prefs.name_shown} label="Your full name" note={`${fullName(u)}. A long name is printed as the short form.`} disabled={name.isPending} onPick={(v) => name.mutate(v)} />
        <Choice name="name_shown" value="short" current={prefs.name_shown} label="Your first name and the initial of your last" note={`${shortName(u)}.`} disabled={name.isPending} onPick={(v) => name.mutate(v)} />
        <Choice name="name_shown" value="handle" current={prefs.name_shown} label="Your handle alone" note={`@${u.handle}. Your first and last name stay on your account.`} disabled={name.isPending} onPick={(v) => name.mutate(v)} />
        <ErrorNote error={name.error} />
      </fieldset>
      <div className="mt-3">
        <h3 className="font-semibold">Your picture</h3>
        <Box label="Show my Discord picture beside my name" checked={prefs.picture_shown === true} disabled={picture.isPending} onChange={(v) => picture.mutate(v)} />
        <ErrorNote error={picture.error} />
      </div>
      <fieldset className="mt-3" role="radiogroup" aria-label="Who sees you">
        <legend className="font-semibold">Who sees you</legend>
        <Choice name="seen_by" value="members" current={prefs.seen_by} label="Every member of the aircraft you share" note="They see who has the aircraft, who flew it, who wrote in the tech log." disabled={seen.isPending} onPick={(v) => seen.mutate(v)} />
        <Choice name="seen_by" value="managers" current={prefs.seen_by} label="The owner and the captains only"
          note="The owner and the captains always know who has the aircraft. To the other members you are &quot;a pilot&quot;, with no name, no picture and no link; an aircraft you own always names you as its owner."
          disabled={seen.isPending} onPick={(v) => seen.mutate(v)} />
        <ErrorNote error={seen.error} />
      </fieldset>
      <div className="mt-3">
        <h3 className="font-semibold">Shared cockpit</h3>
        <p className="text-sm muted">The crew's seats show as small icons on the flight's card; your name goes with your icon, on hover only, when you allow it.</p>
        <Box label="Show my name to the others" checked={prefs.crew_named === true} disabled={crew.isPending} onChange={(v) => crew.mutate(v)} />
        <ErrorNote error={crew.error} />
      </div>
    </>
  );
}

function AccountPage({ me }: { me: Me }) {
  const host = useHost();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const u = me.user as Me["user"] & { first_name?: string | null; last_name?: string | null; created_at?: string; is_admin?: boolean };
  const prefs = useQuery(queries.preferences());
  const config = useQuery(queries.config());
  const email = usePreference("email_notifications");
  const [first, setFirst] = useState(u.first_name ?? "");
  const [namesMissing, setNamesMissing] = useState<string | null>(null);
  const [last, setLast] = useState(u.last_name ?? "");
  const [handle, setHandle] = useState(u.handle);
  const [confirm, setConfirm] = useState("");
  const save = useMutation({
    mutationFn: async () =>
      unwrap(await api.PATCH("/api/v1/me", { body: { first_name: first.trim(), last_name: last.trim(), handle: handle.trim() } })),
    onSuccess: (next) => {
      queryClient.setQueryData(queries.me().queryKey, next);
      setHandle(next.user.handle);
    },
  });
  const remove = useMutation({
    mutationFn: async () => {
      unwrap(await api.DELETE("/api/v1/me", { body: { handle: confirm.trim() } }));
      // The program keeps the token of a deleted account no longer.
      if (host) {
        await host.logout();
        await syncHostSession(host);
      }
    },
    onSuccess: () => {
      queryClient.setQueryData(queries.me().queryKey, null);
      queryClient.removeQueries({ predicate: (q) => q.queryKey[0] !== "me" });
      void navigate({ to: "/" });
    },
  });
  const p = prefs.data as Preferences | undefined;
  const invite = (config.data as { discord_invite?: string | null } | undefined)?.discord_invite ?? null;
  const onSave = (event: FormEvent) => {
    event.preventDefault();
    if (save.isPending) return;
    const missing = missingNames(first, last);
    setNamesMissing(missing);
    if (missing !== null) {
      save.reset();
      return;
    }
    save.mutate();
  };
  const onDelete = (event: FormEvent) => {
    event.preventDefault();
    if (deletionConfirmed(confirm, u.handle) && !remove.isPending) remove.mutate();
  };

  return (
    <div className="page" data-testid="account">
      <h1 className="page-title">Account &amp; privacy</h1>
      <p className="muted">Who you are on the platform, what the other pilots see of you, how you are reached, and what you can take away.</p>
      <div className="grid gap-4 mt-4 lg:grid-cols-3">
        <div className="lg:col-span-2 grid gap-4 content-start">
          <section className="card flex items-center gap-4" aria-label="Identity">
            <Avatar handle={u.handle} name={fullName(u)} picture={u.avatar_url ?? null} large />
            <div>
              <div className="text-lg font-semibold">{fullName(u)}</div>
              <div className="text-sm muted">
                {`@${u.handle} · member since ${formatDate(u.created_at)}`}
                {me.in_crew_room && <span className="tag tag-info ml-2">Crew room</span>}
                {u.is_admin && <span className="tag ml-2">Admin</span>}
              </div>
            </div>
          </section>

          <section className="card" aria-label="Profile">
            <h2 className="font-semibold">Profile</h2>
            <form className="grid gap-3 mt-2 md:grid-cols-2" onSubmit={onSave}>
              <label>
                <span className="label">First name</span>
                <input className="input w-full" required maxLength={60} value={first} onChange={(e) => setFirst(e.target.value)} autoComplete="given-name" />
              </label>
              <label>
                <span className="label">Last name</span>
                <input className="input w-full" required maxLength={60} value={last} onChange={(e) => setLast(e.target.value)} autoComplete="family-name" />
              </label>
              <label className="md:col-span-2">
                <span className="label">Handle</span>
                <input className="input w-full font-mono" maxLength={32} value={handle} onChange={(e) => setHandle(e.target.value)} aria-describedby="handle-hint" />
                <span id="handle-hint" className="text-xs muted">Shown to other pilots in the logbooks and the cockpit window. Lowercase letters, digits, dots, dashes and underscores, 2 to 32 characters.</span>
              </label>
              <div className="md:col-span-2 flex items-center gap-3 flex-wrap">
                <button type="submit" className="btn btn-primary" disabled={save.isPending}>Save</button>
                {save.isSuccess && <span className="tone-ok text-sm">Saved.</span>}
                <span className="text-xs muted">Who sees your name is your choice, under Privacy below.</span>
              </div>
            </form>
            {namesMissing && (
              <p className="alert mt-2" role="alert" data-testid="names-missing">
                {namesMissing}
              </p>
            )}
            <ErrorNote error={save.error} className="mt-2" />
          </section>

          <section className="card flex items-start justify-between gap-3" aria-label="Sign-in">
            <div>
              <h2 className="font-semibold">Sign-in</h2>
              <p className="font-medium">Discord</p>
              <p className="text-sm muted">
                {`The only way in. ${me.email ? `E-mail from Discord: ${me.email}.` : "Discord shared no e-mail address."} The companion signs in with the same account.`}
              </p>
            </div>
            <span className="tag tag-ok">Connected</span>
          </section>

          <section id="privacy" className="card" aria-label="Privacy">
            <h2 className="font-semibold">Privacy</h2>
            <p className="text-sm muted">The platform applies these choices everywhere you are shown. The administrators see everyone.</p>
            {p && <Privacy me={me} prefs={p} />}
          </section>

          <section className="card" aria-label="Leave the platform">
            <h2 className="font-semibold">Leave the platform</h2>
            <p className="text-sm">
              Deleting your account signs you out everywhere and removes your name, handle, e-mail and Discord link. The history of the airframes you flew stays
              whole, attributed to a removed pilot. Hand over or retire the airframes you own, and return an aircraft you hold, first.
            </p>
            <form className="flex gap-2 mt-3 flex-wrap" onSubmit={onDelete}>
              <input className="input" value={confirm} onChange={(e) => setConfirm(e.target.value)} placeholder={`type ${u.handle} to confirm`} aria-label="Type your handle to confirm" />
              <button type="submit" className="btn btn-danger" disabled={!deletionConfirmed(confirm, u.handle) || remove.isPending}>Delete my account</button>
            </form>
            <ErrorNote error={remove.error} className="mt-2" />
          </section>
        </div>

        <div className="grid gap-4 content-start">
          <section className="card" aria-label="The crew room">
            <h2 className="font-semibold">The crew room</h2>
            <p className="text-sm mt-1">
              {me.in_crew_room
                ? "You are in the Corvane Discord server: bugs, questions and the word on new versions go there. The badge follows your membership at each sign-in."
                : "The pilots talk on the Corvane Discord server: bugs, questions, the word on new versions. Join it, sign in again, and the badge appears here and the Verified role on Discord."}
            </p>
            {invite && (
              <p className="mt-2">
                <External href={invite} className="btn">{me.in_crew_room ? "Open Discord" : "Join the server"}</External>
              </p>
            )}
          </section>
          <section className="card" aria-label="Notifications">
            <h2 className="font-semibold">Notifications</h2>
            <p className="text-sm mt-1">Requests, approvals, bookings, returns and held returns reach you under the bell; the Fleet's Activity list keeps the ones you read.</p>
            {p && (
              <>
                <Box label="Also by e-mail" checked={p.email_notifications === true} disabled={email.isPending || p.has_email === false} onChange={(v) => email.mutate(v)} />
                {p.has_email === false && <p className="text-xs muted">Discord shared no e-mail address, so there is nowhere to send them.</p>}
                <ErrorNote error={email.error} />
              </>
            )}
          </section>
          <section className="card" aria-label="Your data">
            <h2 className="font-semibold">Your data</h2>
            <p className="text-sm mt-1">
              The platform holds your profile, your choices, your memberships, your bookings and the flights the aircraft reported.{" "}
              <PathLink to="/privacy" className="underline">Read how your data is kept</PathLink>
            </p>
          </section>
        </div>
      </div>
    </div>
  );
}

function Account() {
  const me = useQuery(queries.me());
  if (me.isPending) return null;
  if (!me.data) return <div className="page"><p data-testid="account-signed-out">Sign in to see your account.</p></div>;
  return <AccountPage key={me.data.user.id} me={me.data} />;
}

export const Route = createFileRoute("/account")({ component: Account });
