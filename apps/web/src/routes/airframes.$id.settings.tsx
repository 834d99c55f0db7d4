import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createFileRoute, useNavigate } from "@tanstack/react-router";
import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import type { AirframeDetail } from "@tdw/api-client";
import { api, queries, unwrap } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { useHost, type Host } from "../host/adapter";
import { hostQueries } from "../host/queries";
import { settingsBody, withoutSecret, type SettingsForm } from "../lib/airframe";
import { formatDateTime } from "../lib/format";
import { rowFor } from "../lib/localActions";

const VISIBILITY = [["public", "public, listed to every pilot"], ["unlisted", "by link only"], ["hidden", "hidden, members only"]] as const;
const JOINING = [["request", "by request, you approve"], ["open", "open, anyone signed in"], ["invite", "invite link only"]] as const;
const PROFILES = [["realistic", "Realistic"], ["accelerated", "Accelerated (five times faster)"], ["off", "Off (nothing changes)"]] as const;

function formOf(a: AirframeDetail): SettingsForm {
  const p = a.policy ?? {};
  return {
    name: a.name ?? "",
    description: a.description ?? "",
    photoUrl: a.photo_url ?? "",
    visibility: a.visibility,
    joinPolicy: a.join_policy,
    maxLeaseHours: p.max_lease_hours === undefined ? "" : String(p.max_lease_hours),
    requireParked: p.require_parked ?? true,
    allowVersionChange: p.allow_version_change ?? false,
    showMembers: p.show_members ?? false,
    conditionProfile: p.condition_profile ?? "realistic",
    webhook: "",
  };
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card" aria-label={title}>
      <h2 className="font-semibold">{title}</h2>
      {children}
    </section>
  );
}

function useRefresh(id: string) {
  const queryClient = useQueryClient();
  return (...keys: (readonly unknown[])[]) => {
    for (const key of keys) void queryClient.invalidateQueries({ queryKey: key });
  };
  void id;
}

function Livery({ a, host }: { a: AirframeDetail; host: Host | null }) {
  const refresh = useRefresh(a.id);
  const status = useQuery({ ...hostQueries.status(host!), enabled: host !== null });
  const info = useQuery({ ...hostQueries.info(host!), enabled: host !== null });
  const [rights, setRights] = useState(false);
  const [offered, setOffered] = useState(false);
  const row = host ? rowFor(status.data, a.id) : undefined;
  const offer = useMutation({
    mutationFn: () => host!.shareLivery(row!.uuid, true),
    onSuccess: () => {
      setRights(false);
      setOffered(true);
      refresh(["airframe", a.id], ["host"]);
    },
  });
  const withdraw = useMutation({
    mutationFn: async () => unwrap(await api.DELETE("/api/v1/airframes/{id}/livery", { params: { path: { id: a.id } } })),
    onSuccess: () => refresh(["airframe", a.id], ["host"]),
  });
  const l = a.livery;
  const canOffer = Boolean(host && row && info.data?.aircraft_dir);
  return (
    <Section title="Livery">
      <p className="text-sm mt-1">
        {l
          ? `Livery "${l.name}" is offered to the pilots (${l.files ?? 0} files, ${((l.bytes ?? 0) / 1048576).toFixed(1)} MB${l.uploaded_by?.name ? `, by ${l.uploaded_by.name}` : ""}). Each pilot takes the liveries owners offer, or not, on their own PC's Settings.`
          : "No livery offered: the pilots fly the airframe with the livery their own X-Plane has."}
      </p>
      {canOffer ? (
        <div className="mt-2 grid gap-2 text-sm">
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={rights} aria-label={`I may share the livery of ${a.identity.reg}`} onChange={(e) => setRights(e.target.checked)} />
            I may share this livery with the pilots (it is mine, or its licence allows it)
          </label>
          <button type="button" className="btn btn-sm w-fit" aria-label={`Offer the livery of ${a.identity.reg}`} disabled={!rights || offer.isPending} onClick={() => offer.mutate()}>
            {`Offer the livery "${row!.livery}"${l ? " again" : ""}`}
          </button>
        </div>
      ) : (
        <p className="text-sm muted mt-2">
          {`Offer it from the companion on the PC that holds the airframe's files${host && info.data && !info.data.aircraft_dir ? " (the CL650's folder is not known here yet; see the set-up)" : ""}.`}
        </p>
      )}
      {offered && <p className="notice mt-2" role="status">Offered: the pilots who take the liveries install it at their next booking.</p>}
      {l && <button type="button" className="btn btn-sm mt-2" disabled={withdraw.isPending} onClick={() => withdraw.mutate()}>Withdraw the livery</button>}
      <ErrorNote error={offer.error ?? withdraw.error} className="mt-2" />
    </Section>
  );
}

function Settings() {
  const { id } = Route.useParams();
  const host = useHost();
  const navigate = useNavigate();
  const refresh = useRefresh(id);
  const af = useQuery(queries.airframe(id));
  const [form, setForm] = useState<SettingsForm | null>(null);
  const [builtFor, setBuiltFor] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [asking, setAsking] = useState(false);
  const [handle, setHandle] = useState("");
  const [tested, setTested] = useState(false);
  useEffect(() => {
    // Built once per airframe: later refreshes leave the typed values alone.
    if (af.data && builtFor !== af.data.id) {
      setForm(formOf(af.data));
      setBuiltFor(af.data.id);
      setSaved(false);
    }
  }, [af.data, builtFor]);
  const save = useMutation({
    mutationFn: async (f: SettingsForm) => {
      try {
        return unwrap(await api.PATCH("/api/v1/airframes/{id}", { params: { path: { id } }, body: settingsBody(f) }));
      } catch (error) {
        // The webhook's address is a secret of the channel: it never reaches the page's error note
        // or the error report, even when the platform's refusal quotes it.
        throw withoutSecret(error, f.webhook.trim());
      }
    },
    onMutate: () => setSaved(false),
    onSuccess: () => {
      setForm((f) => (f ? { ...f, webhook: "" } : f));
      setSaved(true);
      refresh(["airframe", id], ["airframes"]);
    },
  });
  const removeHook = useMutation({
    mutationFn: async () => unwrap(await api.PATCH("/api/v1/airframes/{id}", { params: { path: { id } }, body: { discord_webhook_url: null } })),
    onSuccess: () => refresh(["airframe", id]),
  });
  const testHook = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/airframes/{id}/webhook-test", { params: { path: { id } } })),
    onSuccess: () => setTested(true),
  });
  const unlist = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/airframes/{id}/unlist", { params: { path: { id } } })),
    onSuccess: () => { setAsking(false); refresh(["airframe", id], ["airframes"]); },
  });
  const relist = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/airframes/{id}/relist", { params: { path: { id } } })),
    onSuccess: () => refresh(["airframe", id], ["airframes"]),
  });
  const propose = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/airframes/{id}/transfer", { params: { path: { id } }, body: { to: handle.trim() } })),
    onSuccess: () => {
      refresh(["transfers"]);
      void navigate({ to: "/transfers" });
    },
  });
  if (!af.data) return null;
  const a = af.data;
  const role = a.your_role;
  if (role !== "owner" && role !== "captain") return <p>Only the owner and the captains can change the settings.</p>;
  if (!form) return null;
  const set = <K extends keyof SettingsForm>(key: K, value: SettingsForm[K]) => setForm({ ...form, [key]: value });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    save.mutate(form);
  };
  const owner = role === "owner";
  const hookSet = a.discord_webhook === true;
  return (
    <div className="grid gap-4 lg:grid-cols-2" data-testid="settings">
      <form className="card grid gap-3 content-start" aria-label="Airframe" onSubmit={submit}>
        <h2 className="font-semibold">Airframe</h2>
        <label className="text-sm">Name<input className="input w-full mt-1" maxLength={80} value={form.name} onChange={(e) => set("name", e.target.value)} /></label>
        <label className="text-sm">Description<textarea className="textarea w-full mt-1" rows={3} maxLength={2000} value={form.description} onChange={(e) => set("description", e.target.value)} /></label>
        <label className="text-sm">Photo URL<input className="input w-full mt-1" type="url" maxLength={2048} placeholder="https://" value={form.photoUrl} onChange={(e) => set("photoUrl", e.target.value)} /></label>
        <label className="text-sm">Visibility
          <select className="select w-full mt-1" value={form.visibility} onChange={(e) => set("visibility", e.target.value as SettingsForm["visibility"])}>
            {VISIBILITY.map(([v, l]) => <option key={v} value={v}>{l}</option>)}
          </select>
        </label>
        <label className="text-sm">Joining
          <select className="select w-full mt-1" value={form.joinPolicy} onChange={(e) => set("joinPolicy", e.target.value as SettingsForm["joinPolicy"])}>
            {JOINING.map(([v, l]) => <option key={v} value={v}>{l}</option>)}
          </select>
        </label>
        <h3 className="kicker">Flying time</h3>
        <label className="text-sm">An aircraft stays with a pilot at most, hours (1 to 168)
          <input className="input w-full mt-1" type="number" min={1} max={168} step={1} required value={form.maxLeaseHours} onChange={(e) => set("maxLeaseHours", e.target.value)} />
        </label>
        <label className="text-sm flex gap-2"><input type="checkbox" checked={form.requireParked} disabled readOnly />Return only when parked (always on)</label>
        <label className="text-sm flex gap-2"><input type="checkbox" checked={form.allowVersionChange} onChange={(e) => set("allowVersionChange", e.target.checked)} />Pilots may return a state written by another version of the aircraft (off, such a return is refused and the flight is not written)</label>
        <label className="text-sm flex gap-2"><input type="checkbox" checked={form.showMembers} onChange={(e) => set("showMembers", e.target.checked)} />Show the member list to visitors</label>
        <h3 className="kicker">Condition</h3>
        <label className="text-sm">How fast the airframe gets dirty
          <select className="select w-full mt-1" value={form.conditionProfile} onChange={(e) => set("conditionProfile", e.target.value)}>
            {PROFILES.map(([v, l]) => <option key={v} value={v}>{l}</option>)}
          </select>
        </label>
        {owner && (
          <label className="text-sm">Discord webhook URL
            <input className="input w-full mt-1" type="url" autoComplete="off" placeholder="https://discord.com/api/webhooks/…" value={form.webhook} onChange={(e) => set("webhook", e.target.value)} />
          </label>
        )}
        <div className="flex items-center gap-2">
          <button type="submit" className="btn btn-primary" disabled={save.isPending}>Save</button>
          {saved && <span className="tone-ok text-sm" role="status">Saved.</span>}
        </div>
        <ErrorNote error={save.error} />
      </form>
      {owner && (
        <div className="grid gap-4 content-start">
          <Section title="Discord webhook">
            <p className="text-sm mt-1">{hookSet ? "A webhook is set. Paste a new URL to replace it." : "Paste a Discord webhook URL to post the bookings and the returns to your channel."}</p>
            <p className="text-xs muted">The URL is saved with the other settings when you press Save.</p>
            <div className="flex gap-2 mt-2">
              <button type="button" className="btn btn-sm" disabled={!hookSet || testHook.isPending} onClick={() => testHook.mutate()}>Send a test</button>
              <button type="button" className="btn btn-sm" disabled={!hookSet || removeHook.isPending} onClick={() => removeHook.mutate()}>Remove</button>
            </div>
            {tested && <p className="notice mt-2" role="status">Test sent.</p>}
            <ErrorNote error={testHook.error ?? removeHook.error} className="mt-2" />
          </Section>
          <Livery a={a} host={host} />
          {a.unlisted_at ? (
            <Section title="Unlisted">
              <p className="text-sm mt-1">{`Off Corvane since ${formatDateTime(a.unlisted_at)}. Only you see it; nobody books it. Its flights and logbook are kept.`}</p>
              <button type="button" className="btn btn-primary mt-2" disabled={relist.isPending} onClick={() => relist.mutate()}>Put it back on Corvane</button>
              <ErrorNote error={relist.error} className="mt-2" />
            </Section>
          ) : (
            <Section title="Unlist airframe">
              <p className="text-sm mt-1">Takes the aircraft off Corvane for every pilot while its record stays with you.</p>
              {asking ? (
                <div className="mt-2">
                  <p className="text-sm">The pilots lose the aircraft and are told. Sure?</p>
                  <div className="flex gap-2 mt-1">
                    <button type="button" className="btn btn-danger btn-sm" disabled={unlist.isPending} onClick={() => unlist.mutate()}>Yes, unlist it</button>
                    <button type="button" className="btn btn-sm" disabled={unlist.isPending} onClick={() => setAsking(false)}>Keep it</button>
                  </div>
                </div>
              ) : (
                <button
                  type="button"
                  className="btn btn-danger mt-2"
                  title="Takes the aircraft off Corvane for everyone: it leaves every pilot's hangar and the marketplace, nobody can book it, the slots to come lapse, and the pilots are told. Its flights and logbook stay with you, and you can put it back any time from here. Not while it is booked."
                  onClick={() => setAsking(true)}
                >
                  Unlist airframe
                </button>
              )}
              <ErrorNote error={unlist.error} className="mt-2" />
            </Section>
          )}
          <Section title="Hand over the ownership">
            <p className="text-sm mt-1">The new owner must be a member and take over within 7 days. You stay a captain.</p>
            <div className="flex gap-2 mt-2">
              <input className="input" aria-label="Handle of the new owner" placeholder="handle of the new owner" value={handle} onChange={(e) => setHandle(e.target.value)} />
              <button type="button" className="btn btn-danger" disabled={handle.trim() === "" || propose.isPending} onClick={() => propose.mutate()}>Propose</button>
            </div>
            <ErrorNote error={propose.error} className="mt-2" />
          </Section>
        </div>
      )}
    </div>
  );
}

export const Route = createFileRoute("/airframes/$id/settings")({ component: Settings });
