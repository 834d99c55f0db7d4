import { useEffect } from "react";
import { ApiError } from "../api";
import { reportError } from "../lib/report";

/** The text a failure shows: the platform's message, the program's sentence, or a plain fallback. */
export function errorMessage(error: unknown): string {
  if (error instanceof ApiError) return error.status === 401 ? "Sign in to continue." : error.message;
  if (error instanceof Error) return error.message;
  if (typeof error === "string" && error.trim() !== "") return error;
  return "Something went wrong.";
}

function errorCode(error: unknown): string {
  if (error instanceof ApiError) return error.code;
  if (error instanceof Error && error.name) return error.name;
  return "shown";
}

/** `inline`: a span, for a note that stands in running text (beside a link in a paragraph). */
export function ErrorNote({ error, className, inline = false }: { error: unknown; className?: string; inline?: boolean }) {
  const text = error === null || error === undefined ? null : errorMessage(error);
  const unauthorised = error instanceof ApiError && error.status === 401;
  useEffect(() => {
    if (text === null || unauthorised) return;
    reportError({ code: errorCode(error), message: text });
  }, [error, text, unauthorised]);
  if (text === null) return null;
  const Note = inline ? "span" : "div";
  return (
    <Note
      role="alert"
      className={className ? `alert ${className}` : "alert"}
      data-testid="error"
      data-code={error instanceof ApiError ? error.code : undefined}
    >
      {text}
    </Note>
  );
}
