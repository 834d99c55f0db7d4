import { useQuery } from "@tanstack/react-query";
import { createFileRoute, useNavigate } from "@tanstack/react-router";
import { useEffect, useState, type FormEvent } from "react";
import { queries } from "../api";
import { ErrorNote } from "../components/ErrorNote";
import { FleetTable } from "../components/FleetTable";
import { SignInNeeded } from "../components/SignIn";
import { askAirframes, askTogether } from "../lib/askEarly";

const CONTINENTS = [["", "Every continent"], ["EU", "Europe"], ["NA", "North America"], ["SA", "South America"], ["AS", "Asia"], ["OC", "Oceania"], ["AF", "Africa"], ["AN", "Antarctica"]] as const;
const SORTS = [["updated", "Latest shared or returned"], ["flown", "Latest flown"], ["hours", "Most hours"], ["status", "Available first"]] as const;
type Sort = (typeof SORTS)[number][0];

export interface MarketSearch {
  scope: "public";
  q: string;
  joined: "include" | "exclude";
  continent: string;
  sort: Sort;
}

export function marketSearch(search: Record<string, unknown>): MarketSearch {
  const continent = typeof search.continent === "string" ? search.continent.toUpperCase() : "";
  const sort = SORTS.find(([s]) => s === search.sort)?.[0] ?? "updated";
  return {
    scope: "public",
    q: typeof search.q === "string" ? search.q : "",
    joined: search.joined === "include" ? "include" : "exclude",
    continent: CONTINENTS.some(([c]) => c !== "" && c === continent) ? continent : "",
    sort,
  };
}

const filters = (search: MarketSearch) => ({ joined: search.joined, continent: search.continent, sort: search.sort });

function Marketplace() {
  const search = Route.useSearch();
  const navigate = useNavigate({ from: "/airframes/" });
  const me = useQuery(queries.me());
  const list = useQuery({ ...queries.airframes(search.scope, search.q, filters(search)), enabled: Boolean(me.data) });
  const [typed, setTyped] = useState(search.q);
  useEffect(() => setTyped(search.q), [search.q]);
  if (me.isPending) return null;
  if (me.error) return <div className="page"><ErrorNote error={me.error} /></div>;
  if (!me.data) return <div className="page"><SignInNeeded /></div>;
  const go = (change: Partial<MarketSearch>) => void navigate({ search: (prev) => ({ ...prev, ...change }) });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    go({ q: typed.trim() });
  };
  const total = list.data?.total;
  const include = search.joined === "include";
  return (
    <div className="page" data-testid="marketplace">
      <h1 className="page-title">Marketplace</h1>
      <p className="muted min-h-[2lh] sm:min-h-[1lh]">
        {total === undefined ? " " : `${total} airframe${total === 1 ? "" : "s"}${include ? " shared on the platform, yours among them" : " shared by others that you are not part of yet"}`}
      </p>
      <form className="flex flex-wrap items-center gap-2 mt-3" role="search" onSubmit={submit}>
        <input className="input w-[280px]" type="search" aria-label="Search" placeholder="Registration, name, livery or MSN" value={typed} onChange={(e) => setTyped(e.target.value)} />
        <button type="submit" className="btn">Search</button>
        <label className="text-sm flex items-center gap-2 ml-2">
          <input type="checkbox" checked={include} onChange={(e) => go({ joined: e.target.checked ? "include" : "exclude" })} />
          Show the airframes you are part of already
        </label>
        <select className="select w-auto" aria-label="Continent" value={search.continent} onChange={(e) => go({ continent: e.target.value })}>
          {CONTINENTS.map(([c, l]) => <option key={c} value={c}>{l}</option>)}
        </select>
        <select className="select w-auto" aria-label="Sort by" value={search.sort} onChange={(e) => go({ sort: e.target.value as Sort })}>
          {SORTS.map(([s, l]) => <option key={s} value={s}>{l}</option>)}
        </select>
      </form>
      {/* A screen of room for the answer, so the footer below does not jump when it comes. */}
      <div className="mt-4 min-h-screen">
        {list.error ? <ErrorNote error={list.error} /> : list.data && (list.data.items.length === 0 ? (
          <p>{`No shared airframe matches. The ones you fly are on the Fleet${include ? "" : "; tick the box to see the ones you are part of here too"}.`}</p>
        ) : (
          <FleetTable items={list.data.items} mode="find" />
        ))}
      </div>
    </div>
  );
}

export const Route = createFileRoute("/airframes/")({
  validateSearch: marketSearch,
  loaderDeps: ({ search }) => search,
  loader: ({ context, deps, preload }) => {
    if (!preload) void askTogether(context.queryClient, [askAirframes(deps.scope, deps.q, filters(deps))]);
  },
  component: Marketplace,
});
