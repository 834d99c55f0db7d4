// A link to a page of the site by its path, for pages whose route module is not in the table (yet):
// the router still navigates without a reload and preloads on intent.
import { Link } from "@tanstack/react-router";
import type { ReactNode } from "react";

export function PathLink({ to, hash, className, children }: { to: string; hash?: string; className?: string; children: ReactNode }) {
  return (
    <Link to={to as never} hash={hash} className={className}>
      {children}
    </Link>
  );
}
