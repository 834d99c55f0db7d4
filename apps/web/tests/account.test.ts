import { describe, expect, it } from "vitest";
import { deletionConfirmed, fullName, missingNames, shortName } from "../src/lib/account";
import { canContinue, choicesChanged, choicesInForce } from "../src/lib/welcome";

describe("the names beside the name choices", () => {
  it.each([
    [{ handle: "kim", first_name: "Kim", last_name: "estrel" }, "Kim estrel", "Kim E."],
    [{ handle: "kim", first_name: "Kim", last_name: "ø" }, "Kim ø", "Kim Ø."],
    [{ handle: "kim", first_name: "Kim", last_name: null }, "Kim", "Kim"],
    [{ handle: "kim", display_name: "K" }, "K", "K"],
  ])("%j", (user, full, short) => {
    expect(fullName(user)).toBe(full);
    expect(shortName(user)).toBe(short);
  });
});

describe("the deletion's confirmation", () => {
  it.each([
    ["kestrel", true],
    ["  KESTREL ", true],
    ["kestre", false],
    ["", false],
  ])("%j", (typed, ok) => {
    expect(deletionConfirmed(typed, "Kestrel")).toBe(ok);
  });
});

describe("before you fly: the choices in force", () => {
  it.each([
    ["a stored short name sends full", { name_shown: "short", seen_by: "members", picture_shown: true }, {}, { name_shown: "full", seen_by: "members", picture_shown: true }, true],
    ["stored choices equal to those in force send nothing", { name_shown: "full", seen_by: "managers", picture_shown: false }, {}, { name_shown: "full", seen_by: "managers", picture_shown: false }, false],
    ["a touched choice wins", { name_shown: "handle", seen_by: "members", picture_shown: true }, { seen_by: "managers" as const }, { name_shown: "handle", seen_by: "managers", picture_shown: true }, true],
  ])("%s", (_n, stored, touched, inForce, changed) => {
    expect(choicesInForce(stored, touched)).toEqual(inForce);
    expect(choicesChanged(stored, choicesInForce(stored, touched))).toBe(changed);
  });

  it("the picture is on while the preferences have not answered", () => {
    expect(choicesInForce(undefined, {}).picture_shown).toBe(true);
  });

  it.each([
    [" ", "Estrel", true, true, false, false],
    ["Kim", "Estrel", false, true, false, false],
    ["Kim", "Estrel", true, false, false, false],
    ["Kim", "Estrel", true, true, true, false],
    ["Kim", "Estrel", true, true, false, true],
  ])("continue with %j %j read %s answered %s busy %s: %s", (first, last, read, answered, busy, ok) => {
    expect(canContinue(first, last, read, answered, busy)).toBe(ok);
  });
});

describe("the profile's names before a save", () => {
  it.each([
    ["Kim", "Pilot", null],
    ["   ", "Pilot", "Type your first name: a name of blanks only is empty, and the platform keeps both."],
    ["Kim", "\t ", "Type your last name: a name of blanks only is empty, and the platform keeps both."],
    [" ", "", "Type your first and last name: a name of blanks only is empty, and the platform keeps both."],
  ])("%j %j", (first, last, why) => {
    expect(missingNames(first, last)).toBe(why);
  });
});
