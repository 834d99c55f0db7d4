// A reader's locale for the modules that format for the reader: the pages ask the browser's own
// locale (no locale given), which in the tests would be whatever the machine runs with.
import { vi } from "vitest";

/**
 * Loads fresh copies of modules as a reader with `locale` sees them: every date formatter made
 * without a locale while they load gets this one.
 */
export async function inLocale<T>(locale: string, load: () => Promise<T>): Promise<T> {
  const Real = Intl.DateTimeFormat;
  const spy = vi.spyOn(Intl, "DateTimeFormat").mockImplementation(function (
    locales?: string | string[],
    options?: Intl.DateTimeFormatOptions,
  ) {
    return new Real(locales ?? locale, options);
  } as unknown as typeof Intl.DateTimeFormat);
  try {
    vi.resetModules();
    return await load();
  } finally {
    spy.mockRestore();
  }
}
