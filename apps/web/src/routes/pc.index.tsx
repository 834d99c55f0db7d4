import { createFileRoute } from "@tanstack/react-router";
import { lazy, Suspense } from "react";
import { useHost } from "../host/adapter";

// Only the program's window has an overview to show: a plain browser never loads its code.
const Overview = lazy(() => import("../components/pc/Overview").then((m) => ({ default: m.Overview })));

const READING = <p className="muted">Reading this PC...</p>;

function ThisPc() {
  const host = useHost();
  // The layout shows the note of a plain browser.
  return host ? (
    <Suspense fallback={READING}>
      <Overview />
    </Suspense>
  ) : null;
}

export const Route = createFileRoute("/pc/")({ component: ThisPc });
