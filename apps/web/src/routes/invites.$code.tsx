import { useMutation, useQuery } from "@tanstack/react-query";
import { createFileRoute, Link } from "@tanstack/react-router";
import { api, queries, unwrap } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { SignIn } from "../components/SignIn";
import { useHost } from "../host/adapter";
import { companionFile, platformName, usePlatform, useReleaseLink } from "../host/platform";

const HEADING = "You are invited to fly a shared aircraft";

function BrowserNext() {
  // The download of the reader's own system; the site offers the others on its download page.
  const system = usePlatform();
  const download = useReleaseLink(companionFile(system));
  return (
    <>
      <p className="mt-2">Next: Corvane on the PC that runs X-Plane moves the aircraft in and out of your simulator. Sign in there with the same Discord account, then press Book the aircraft.</p>
      <div className="flex flex-wrap gap-2 mt-3">
        <a className="btn btn-primary" href={download}>{`Download Corvane for ${platformName(system)}`}</a>
        <a className="btn" href="tandemwing://open">Already installed? Open Corvane</a>
      </div>
      {system === "windows" && (
        <p className="text-sm muted mt-2">Windows warns once because the installer is not signed yet: More info, Run anyway. The plugin for X-Plane is installed from inside Corvane.</p>
      )}
    </>
  );
}

function Accepted({ airframeId, role }: { airframeId: string; role: string }) {
  const host = useHost();
  const af = useQuery(queries.airframe(airframeId));
  const reg = af.data?.identity.reg;
  return (
    <div data-testid="invite-accepted">
      <h1 className="page-title">You are a <strong>{role}</strong> of {reg ?? "the airframe"}</h1>
      {host ? (
        <>
          <p className="mt-2">Next: book the aircraft from your Fleet, with X-Plane closed, then start X-Plane and fly.</p>
          <Link to={"/" as never} className="btn btn-primary mt-3">Open the Fleet</Link>
        </>
      ) : (
        <BrowserNext />
      )}
      <p className="mt-3">
        <Link to="/airframes/$id" params={{ id: airframeId }} className="underline">Open the airframe</Link>
      </p>
    </div>
  );
}

function AcceptInvite() {
  const { code } = Route.useParams();
  const me = useQuery(queries.me());
  const accept = useMutation({
    mutationFn: async () => unwrap(await api.POST("/api/v1/invites/{code}:accept", { params: { path: { code } } })),
  });
  if (me.isPending) return null;
  return (
    <div className="page">
      <div className="card mx-auto max-w-[36rem]" data-testid="accept-invite">
        {accept.data ? (
          <Accepted airframeId={accept.data.airframe_id} role={accept.data.role} />
        ) : !me.data ? (
          <>
            <h1 className="page-title">{HEADING}</h1>
            <p className="mt-2">An aircraft shared on Corvane: one that remembers every flight, whoever flew it last. Sign in with Discord to join; you come back to this page.</p>
            <div className="mt-3"><SignIn next={`/invites/${encodeURIComponent(code)}`} /></div>
          </>
        ) : (
          <>
            <h1 className="page-title">{HEADING}</h1>
            <p className="mt-2">Joining makes you a pilot of the airframe the link carries (or a captain, if the owner chose so).</p>
            <button type="button" className="btn btn-primary mt-3" disabled={accept.isPending} onClick={() => accept.mutate()}>Join</button>
            <ErrorNote error={accept.error} className="mt-2" />
          </>
        )}
      </div>
    </div>
  );
}

export const Route = createFileRoute("/invites/$code")({ component: AcceptInvite });
