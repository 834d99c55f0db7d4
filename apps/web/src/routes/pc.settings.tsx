import { createFileRoute, redirect } from "@tanstack/react-router";

// An old address: the settings of this PC are a section of the settings page.
export const Route = createFileRoute("/pc/settings")({
  beforeLoad: () => {
    throw redirect({ to: "/settings", hash: "pc", replace: true });
  },
});
