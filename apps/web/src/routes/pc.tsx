import { createFileRoute, Link, Outlet } from "@tanstack/react-router";
import { NotOnThisPc } from "../components/NotOnThisPc";
import { useHost } from "../host/adapter";

function ThisPcLayout() {
  const host = useHost();
  if (!host) return <NotOnThisPc />;
  return (
    <div className="page">
      <nav className="tabs" aria-label="This PC">
        <Link to="/pc" className="tab" activeOptions={{ exact: true }} activeProps={{ className: "tab tab-active" }}>
          This PC
        </Link>
        <Link to="/pc/log" className="tab" activeProps={{ className: "tab tab-active" }}>
          Log
        </Link>
        <Link to="/pc/returns" className="tab" activeProps={{ className: "tab tab-active" }}>
          Returns waiting
        </Link>
      </nav>
      <div className="mt-5">
        <Outlet />
      </div>
    </div>
  );
}

export const Route = createFileRoute("/pc")({ component: ThisPcLayout });
