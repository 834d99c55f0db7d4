// The one query cache of the page: refresh, retry and the reporting of errors that stay.
import { QueryCache, QueryClient } from "@tanstack/react-query";
import { ApiError } from "./api";
import { reportError } from "./lib/report";

export const PAGE_REFRESH_MS = 10_000;

function statusOf(error: unknown): number {
  if (error !== null && typeof error === "object" && "status" in error) {
    const status = (error as { status: unknown }).status;
    if (typeof status === "number") return status;
  }
  return 0;
}

/** An answer that will not change on retry (authorisation, validation) is not asked again. */
export function shouldRetry(failureCount: number, error: unknown): boolean {
  const status = statusOf(error);
  if (status !== 0 && status < 500) return false;
  return failureCount < 2;
}

/** Reports a query that failed for good, when the failure is the platform's or the network's. */
export function reportQueryError(error: unknown): void {
  if (error instanceof ApiError) {
    if (error.status >= 500) reportError({ code: error.code, message: error.message });
  } else if (error instanceof TypeError) {
    reportError({ code: "network", message: error.message });
  }
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    queryCache: new QueryCache({ onError: reportQueryError }),
    defaultOptions: {
      queries: {
        staleTime: 10_000,
        refetchInterval: PAGE_REFRESH_MS,
        refetchIntervalInBackground: false,
        refetchOnWindowFocus: true,
        retry: shouldRetry,
      },
    },
  });
}
