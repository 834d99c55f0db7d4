// The page a member meets once after the first sign-in.
import { useQuery } from "@tanstack/react-query";
import { createFileRoute, Navigate, redirect } from "@tanstack/react-router";
import { queries } from "../api";
import { BeforeYouFly } from "../components/BeforeYouFly";
import { SignInNeeded } from "../components/SignIn";

const welcomed = (me: { user: unknown } | null | undefined) => Boolean((me?.user as { welcomed_at?: string | null } | undefined)?.welcomed_at);

function Welcome() {
  const me = useQuery(queries.me());
  if (me.isPending) return null;
  if (!me.data) return <div className="page"><SignInNeeded what="the way in" /></div>;
  if (welcomed(me.data)) return <Navigate to="/" replace />;
  return <BeforeYouFly key={me.data.user.id} me={me.data} />;
}

export const Route = createFileRoute("/welcome")({
  // A member welcomed already is sent on to the fleet by the router, before this page's code or a
  // render of it: the fleet's code is then the first load's. A pilot not read (a failed answer) is
  // left to the page, which shows its own state and sends on as well once the pilot is known.
  beforeLoad: async ({ context, preload }) => {
    if (preload) return;
    const me = await context.queryClient.ensureQueryData(queries.me()).catch(() => undefined);
    if (welcomed(me)) throw redirect({ to: "/", replace: true });
  },
  component: Welcome,
});
