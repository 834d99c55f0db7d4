// Before you fly: the privacy choices in force while the reader has not touched them, and whether
// they differ from what is stored.
export interface StoredChoices {
  name_shown?: string;
  seen_by?: string;
  picture_shown?: boolean;
}

export interface Choices {
  name_shown: "full" | "handle";
  seen_by: "members" | "managers";
  picture_shown: boolean;
}

export function choicesInForce(stored: StoredChoices | undefined, touched: Partial<Choices>): Choices {
  return {
    name_shown: touched.name_shown ?? (stored?.name_shown === "handle" ? "handle" : "full"),
    seen_by: touched.seen_by ?? (stored?.seen_by === "managers" ? "managers" : "members"),
    picture_shown: touched.picture_shown ?? (stored ? stored.picture_shown === true : true),
  };
}

export function choicesChanged(stored: StoredChoices, inForce: Choices): boolean {
  return stored.name_shown !== inForce.name_shown || stored.seen_by !== inForce.seen_by || stored.picture_shown !== inForce.picture_shown;
}

export function canContinue(first: string, last: string, read: boolean, preferencesIn: boolean, busy: boolean): boolean {
  return first.trim() !== "" && last.trim() !== "" && read && preferencesIn && !busy;
}
