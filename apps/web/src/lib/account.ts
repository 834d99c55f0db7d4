// The account page's rules: the two names shown beside the name choices and the deletion's guard.
import { pilotName, type NamedUser } from "./format";

export function fullName(user: NamedUser): string {
  return pilotName(user);
}

/** "{first} {initial}." when both names are there, else the full name. */
export function shortName(user: NamedUser): string {
  const first = user.first_name ?? "";
  const last = user.last_name ?? "";
  if (first === "" || last === "") return fullName(user);
  return `${first} ${Array.from(last)[0]!.toUpperCase()}.`;
}

export function deletionConfirmed(typed: string, handle: string): boolean {
  return typed.trim().toLowerCase() === handle.toLowerCase();
}

/** Why the profile cannot be saved as typed: a name of blanks only is no name. Null when it can. */
export function missingNames(first: string, last: string): string | null {
  const missing = [first.trim() === "" && "first", last.trim() === "" && "last"].filter(Boolean);
  if (missing.length === 0) return null;
  return `Type your ${missing.join(" and ")} name: a name of blanks only is empty, and the platform keeps both.`;
}
