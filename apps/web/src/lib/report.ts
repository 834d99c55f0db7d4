// Tells the platform about the errors the pilots meet, within a small budget, without tokens or
// home paths.
import { api, clientHeader } from "../api";

export const BUDGET_PER_WINDOW = 20;
export const REMEMBER_MS = 300_000;
export const MESSAGE_MAX = 2_000;

export interface Report {
  code: string;
  message: string;
  context?: Record<string, unknown>;
}

let budget = BUDGET_PER_WINDOW;
let windowStart = 0;
const told = new Map<string, number>();

/** Starts a fresh page's state; for tests. */
export function resetReporting(): void {
  budget = BUDGET_PER_WINDOW;
  windowStart = 0;
  told.clear();
}

function fold(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** Replaces the user's part of a home path by "~". */
export function stripHomePaths(text: string): string {
  return text
    .replace(/[A-Za-z]:\\users\\[^\\/"'\s]+/gi, "~")
    .replace(/\/Users\/[^/"'\s]+/g, "~")
    .replace(/\/home\/[^/"'\s]+/g, "~");
}

/** A bearer token or a bearer header never leaves the page in a report. */
export function stripSecrets(text: string): string {
  return text.replace(/\b(Bearer)\s+[^\s"']+/gi, "$1 [hidden]");
}

function clean(text: string): string {
  return stripSecrets(stripHomePaths(text));
}

function cleanDeep(value: unknown, depth = 0): unknown {
  if (typeof value === "string") return clean(value);
  if (depth > 8 || value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.map((v) => cleanDeep(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] = /token|authorization|secret|password/i.test(k) ? "[hidden]" : cleanDeep(v, depth + 1);
  }
  return out;
}

function osText(): string {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return (nav.userAgentData?.platform || nav.platform || "").slice(0, 80);
}

export function reportError(report: Report): boolean {
  if (typeof window === "undefined") return false;
  const code = fold(report.code).slice(0, 64) || "error";
  const message = clean(fold(report.message)).slice(0, MESSAGE_MAX);
  if (message === "" || code === "unauthenticated") return false;
  const now = Date.now();
  if (now - windowStart >= REMEMBER_MS) {
    budget = BUDGET_PER_WINDOW;
    windowStart = now;
    for (const [key, at] of told) if (now - at >= REMEMBER_MS) told.delete(key);
  }
  const key = `${code}\n${message}`;
  const at = told.get(key);
  if (at !== undefined && now - at < REMEMBER_MS) return false;
  if (budget <= 0) return false;
  budget -= 1;
  told.set(key, now);
  const header = clientHeader();
  const context: Record<string, unknown> = { page: window.location.pathname, ...report.context };
  if (header) context.shell = header;
  else context.browser = navigator.userAgent.slice(0, 200);
  const body = {
    client: "web",
    version: header?.split("/")[1] || "site",
    os: osText(),
    code,
    message,
    context: cleanDeep(context) as Record<string, unknown>,
  };
  try {
    api.POST("/api/v1/client-errors", { body }).catch(() => undefined);
  } catch {
    // A report that cannot be sent is dropped.
  }
  return true;
}

function errorName(error: unknown): string | undefined {
  return error instanceof Error && error.name ? error.name : undefined;
}

let installed = false;

export function installErrorReporting(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("error", (event) => {
    const error: unknown = event.error;
    const context: Record<string, unknown> = {};
    if (event.filename) context.source = `${event.filename.split("/").pop()}:${event.lineno}`;
    reportError({
      code: errorName(error) ?? "error",
      message: event.message || (error !== undefined && error !== null ? String(error) : "") || "error",
      context,
    });
  });
  window.addEventListener("unhandledrejection", (event) => {
    const reason: unknown = event.reason;
    const ownCode =
      reason instanceof Error && typeof (reason as { code?: unknown }).code === "string"
        ? (reason as unknown as { code: string }).code
        : undefined;
    reportError({
      code: ownCode ?? errorName(reason) ?? "rejection",
      message: reason instanceof Error ? reason.message : String(reason),
    });
  });
}
