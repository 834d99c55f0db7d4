// The rail's and the bell's line icons.
export type IconName = "grid" | "plane" | "swap" | "bell" | "shield" | "book" | "pc" | "inbox" | "log" | "cog" | "calendar" | "gear";

const PATHS: Record<IconName, string> = {
  grid: "M3 3h7v7H3zM14 3h7v7h-7zM3 14h7v7H3zM14 14h7v7h-7z",
  plane: "M2 13l8-2 4-8 2 1-2 8 6 1v2l-6 1 2 6-2 1-4-7-8-1z",
  swap: "M4 7h14l-3-3M20 17H6l3 3",
  bell: "M6 16V11a6 6 0 0112 0v5l2 2H4zM10 20a2 2 0 004 0",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z",
  book: "M4 4h7a3 3 0 013 3v13a2 2 0 00-2-2H4zM20 4h-5a3 3 0 00-3 3",
  pc: "M3 4h18v12H3zM8 20h8M12 16v4",
  inbox: "M3 13l3-8h12l3 8v6H3zM3 13h5l1 3h6l1-3h5",
  log: "M5 3h14v18H5zM8 8h8M8 12h8M8 16h5",
  cog: "M12 8a4 4 0 100 8 4 4 0 000-8zM12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2",
  calendar: "M4 5h16v15H4zM4 10h16M8 3v4M16 3v4",
  gear: "M12 9a3 3 0 100 6 3 3 0 000-6zM12 3v2M12 19v2M3 12h2M19 12h2M6 6l1.5 1.5M16.5 16.5L18 18M6 18l1.5-1.5M16.5 7.5L18 6",
};

export function Icon({ name }: { name: IconName }) {
  const size = name === "gear" ? 16 : 18;
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d={PATHS[name]} />
    </svg>
  );
}
