// What a browser's first render of the page waits for, behind the bare bar: the route's code and
// loaders, and the pilot (asked for by the page's head beside the entry), so that the shell and
// the page are drawn once, signed in or not, instead of the bare frame's shell first and the whole
// page again a moment later in one long task. The rows the page asks for later
// are not waited for: drawn in a render of their own, they keep each of the main thread's tasks
// short. A slow answer holds the page back for a moment at most.
export const FIRST_RENDER_WAIT_MS = 1500;

/**
 * Resolves when `load` (the router's first load) and every one of `answers` have ended, or after
 * `waitMs`, whichever comes first; it never rejects.
 */
export async function firstAnswers(load: () => Promise<unknown>, answers: readonly Promise<unknown>[], waitMs = FIRST_RENDER_WAIT_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => (timer = setTimeout(resolve, waitMs)));
  const quietly = (p: Promise<unknown>) => p.catch(() => undefined);
  const ready = Promise.all([quietly(new Promise((resolve) => resolve(load()))), ...answers.map(quietly)]);
  await Promise.race([ready, late]);
  clearTimeout(timer);
}
