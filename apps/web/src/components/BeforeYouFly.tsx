// Before you fly: the beta notice, the names, the privacy choices and the acknowledgement, once.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import type { Me } from "@tdw/api-client";
import { useState, type FormEvent } from "react";
import { api, queries, unwrap } from "../api";
import { useHost } from "../host/adapter";
import { canContinue, choicesChanged, choicesInForce, type Choices, type StoredChoices } from "../lib/welcome";
import { ErrorNote } from "./ErrorNote";
import { PathLink } from "./PathLink";

export function BeforeYouFly({ me }: { me: Me }) {
  const host = useHost();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const u = me.user as Me["user"] & { first_name?: string | null; last_name?: string | null };
  const prefs = useQuery(queries.preferences());
  const [first, setFirst] = useState(u.first_name ?? "");
  const [last, setLast] = useState(u.last_name ?? "");
  const [touched, setTouched] = useState<Partial<Choices>>({});
  const [read, setRead] = useState(false);
  const stored = prefs.data as StoredChoices | undefined;
  const inForce = choicesInForce(stored, touched);
  const go = useMutation({
    mutationFn: async () => {
      if (stored && choicesChanged(stored, inForce)) {
        unwrap(await api.PATCH("/api/v1/me/preferences", { body: inForce }));
      }
      return unwrap(await api.PATCH("/api/v1/me", { body: { first_name: first.trim(), last_name: last.trim(), welcomed: true } }));
    },
    onSuccess: (next) => {
      queryClient.setQueryData(queries.me().queryKey, next);
      void queryClient.invalidateQueries({ queryKey: ["preferences"] });
      void navigate({ to: host ? "/setup" : "/" } as never);
    },
  });
  const ready = canContinue(first, last, read, prefs.data !== undefined, go.isPending);
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (ready) go.mutate();
  };
  const pick = (patch: Partial<Choices>) => setTouched((t) => ({ ...t, ...patch }));

  return (
    <div className="page max-w-3xl" data-testid="before-you-fly">
      <h1 className="page-title">Before you fly</h1>
      <p className="muted">Three things, once. Then the aircraft.</p>
      <section className="alert mt-4" aria-label="Corvane is in beta">
        <h2 className="font-semibold">Corvane is in beta</h2>
        <p className="text-sm mt-1">
          The platform, the app on your PC and the plug-in are young and change often. Bugs may appear: a return refused, a figure wrong, a page that does not
          load. Nothing of the simulator's own files is ever changed, and every booked aircraft is backed up on your PC before it is installed. What can go wrong
          is the record, and the administrators can restore an earlier entry. Report a problem from Help, with what you did and when.
        </p>
      </section>
      <form className="card mt-4 grid gap-5" onSubmit={onSubmit}>
        <section aria-label="Your name">
          <h2 className="font-semibold">Your name</h2>
          <p className="text-sm muted">{`The other pilots need to know who flies with them. Your handle, @${u.handle}, stays the name you sign in with.`}</p>
          <div className="grid gap-3 mt-2 md:grid-cols-2">
            <label>
              <span className="label">First name</span>
              <input className="input w-full" required maxLength={60} autoComplete="given-name" value={first} onChange={(e) => setFirst(e.target.value)} />
            </label>
            <label>
              <span className="label">Last name</span>
              <input className="input w-full" required maxLength={60} autoComplete="family-name" value={last} onChange={(e) => setLast(e.target.value)} />
            </label>
          </div>
        </section>
        <section aria-label="What the other pilots see of you">
          <h2 className="font-semibold">What the other pilots see of you</h2>
          <p className="text-sm muted">Your choice, kept on the platform and applied wherever you appear; you can change it any time under Account &amp; privacy.</p>
          <fieldset className="mt-2">
            <legend className="font-medium">Your name</legend>
            <label className="flex gap-2 py-1"><input type="radio" name="name_shown" checked={inForce.name_shown === "full"} onChange={() => pick({ name_shown: "full" })} />The name above</label>
            <label className="flex gap-2 py-1"><input type="radio" name="name_shown" checked={inForce.name_shown === "handle"} onChange={() => pick({ name_shown: "handle" })} />{`Your handle alone, @${u.handle}`}</label>
          </fieldset>
          <label className="flex gap-2 py-1 mt-2">
            <input type="checkbox" checked={inForce.picture_shown} onChange={(e) => pick({ picture_shown: e.target.checked })} />
            Show my Discord picture beside my name
          </label>
          <fieldset className="mt-2">
            <legend className="font-medium">Who sees you</legend>
            <label className="flex gap-2 py-1 items-start">
              <input type="radio" name="seen_by" className="mt-1" checked={inForce.seen_by === "members"} onChange={() => pick({ seen_by: "members" })} />
              <span>Every member of the aircraft you share<span className="block text-sm muted">They see who has the aircraft, who flew it, who wrote in the tech log.</span></span>
            </label>
            <label className="flex gap-2 py-1 items-start">
              <input type="radio" name="seen_by" className="mt-1" checked={inForce.seen_by === "managers"} onChange={() => pick({ seen_by: "managers" })} />
              <span>The owner and the captains only<span className="block text-sm muted">To the other members you are "a pilot", with no name and no picture; an aircraft you own always names you as its owner.</span></span>
            </label>
          </fieldset>
        </section>
        <section aria-label="Your data">
          <h2 className="font-semibold">Your data</h2>
          <p className="text-sm">
            The platform keeps your profile, your memberships, your bookings, the flights and events the aircraft reports, and the aircraft's own state files,
            which hold the FMS flight log and the ACARS messages. The members of your aircraft see them as you chose above. You can delete your account and ask
            for an export. <PathLink to="/privacy" className="underline">Read how your data is kept</PathLink>
          </p>
          <label className="flex gap-2 py-1 mt-2">
            <input type="checkbox" checked={read} onChange={(e) => setRead(e.target.checked)} />
            I read how my data is kept and I know the platform is in beta.
          </label>
        </section>
        <div className="flex items-center gap-3 flex-wrap">
          <button type="submit" className="btn btn-primary" disabled={!ready}>Continue</button>
          <span className="text-sm muted">{host ? "Next: the app's set-up on this PC." : "Next: your fleet."}</span>
        </div>
        <ErrorNote error={go.error} />
      </form>
    </div>
  );
}
