// The page a member meets once after the first sign-in.
import { useQuery } from "@tanstack/react-query";
import { createFileRoute, Navigate } from "@tanstack/react-router";
import { queries } from "../api";
import { BeforeYouFly } from "../components/BeforeYouFly";
import { SignInNeeded } from "../components/SignIn";

function Welcome() {
  const me = useQuery(queries.me());
  if (me.isPending) return null;
  if (!me.data) return <div className="page"><SignInNeeded what="the way in" /></div>;
  if ((me.data.user as { welcomed_at?: string | null }).welcomed_at) return <Navigate to="/" replace />;
  return <BeforeYouFly key={me.data.user.id} me={me.data} />;
}

export const Route = createFileRoute("/welcome")({ component: Welcome });
