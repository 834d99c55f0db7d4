// The landing is a long page: the home route draws it again after the hydration (the pilot read
// from the cache instead of the prerender's visitor), in one task that React cannot cut, and the
// landing must not be drawn again with it.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen } from "@testing-library/react";
import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { useReducer } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { Landing } from "../src/components/Landing";

const drawn = vi.hoisted(() => ({ masthead: 0 }));
vi.mock("../src/components/scenes/Masthead", async (original) => ({
  ...(await original<typeof import("../src/components/scenes/Masthead")>()),
  Masthead: () => {
    drawn.masthead += 1;
    return <svg data-testid="masthead" />;
  },
}));

afterEach(cleanup);

it("is not drawn again when the home route is", async () => {
  let drawAgain!: () => void;
  function Home() {
    const [, again] = useReducer((n: number) => n + 1, 0);
    drawAgain = again;
    return <Landing />;
  }
  const router = createRouter({ routeTree: createRootRoute({ component: Home }), history: createMemoryHistory() });
  render(
    <QueryClientProvider client={new QueryClient()}>
      <RouterProvider router={router as never} />
    </QueryClientProvider>,
  );
  await screen.findByTestId("masthead");
  const before = drawn.masthead;
  act(() => drawAgain());
  act(() => drawAgain());
  expect(drawn.masthead).toBe(before);
});
