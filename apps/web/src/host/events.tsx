// The one listener of the program's event channels for the whole application.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { createContext, useContext, useEffect, useReducer, type ReactNode } from "react";
import { syncHostSession, useHost, type Host, type Unlisten } from "./adapter";
import type { SessionMessage, TransferMessage } from "./types";

export const SESSION_LOG_MAX = 300;

export interface HostEvents {
  loginError: string | null;
  session: SessionMessage[];
  latest: { seq: number; message: SessionMessage } | null;
  transfers: Record<string, TransferMessage>;
}

export const EMPTY_EVENTS: HostEvents = Object.freeze({ loginError: null, session: [], latest: null, transfers: {} });

export type HostEventAction =
  | { type: "login" }
  | { type: "login-error"; text: string }
  | { type: "session"; message: SessionMessage }
  | { type: "transfer"; message: TransferMessage };

const REFRESHING_KINDS = new Set(["started", "watch_started", "done", "failed", "stopped"]);

/** Whether a session message makes this PC's state and the airframes' records old. */
export function refreshesOnSession(message: SessionMessage): boolean {
  return REFRESHING_KINDS.has(message.kind);
}

export function hostEventsReducer(state: HostEvents, action: HostEventAction): HostEvents {
  switch (action.type) {
    case "login":
      return state.loginError === null ? state : { ...state, loginError: null };
    case "login-error":
      return { ...state, loginError: action.text };
    case "session": {
      const session = [...state.session, action.message];
      if (session.length > SESSION_LOG_MAX) session.splice(0, session.length - SESSION_LOG_MAX);
      return { ...state, session, latest: { seq: (state.latest?.seq ?? 0) + 1, message: action.message } };
    }
    case "transfer": {
      const m = action.message;
      const transfers = { ...state.transfers };
      if (m.done >= m.total) delete transfers[m.hs_uuid];
      else transfers[m.hs_uuid] = m;
      return { ...state, transfers };
    }
  }
}

const HostEventsContext = createContext<HostEvents>(EMPTY_EVENTS);

export function useHostEvents(): HostEvents {
  return useContext(HostEventsContext);
}

function errorText(payload: unknown): string {
  return typeof payload === "string" ? payload : JSON.stringify(payload);
}

/** Subscribes to the four channels; answers the function that ends every subscription. */
export function subscribeHostEvents(
  host: Host,
  queryClient: QueryClient,
  dispatch: (action: HostEventAction) => void,
): () => void {
  let gone = false;
  const made: Unlisten[] = [];
  const keep = (pending: Promise<Unlisten>) => {
    pending.then(
      (unlisten) => {
        if (gone) unlisten();
        else made.push(unlisten);
      },
      (reason: unknown) => console.error("a channel of the program could not be listened to", reason),
    );
  };
  keep(
    host.listen("login", () => {
      dispatch({ type: "login" });
      // A failed re-sync leaves the client as it was and reaches the page's error reporting.
      void syncHostSession(host).then(() => queryClient.invalidateQueries());
    }),
  );
  keep(host.listen("login-error", (payload) => dispatch({ type: "login-error", text: errorText(payload) })));
  keep(
    host.listen("session", (payload) => {
      const message = payload as SessionMessage;
      dispatch({ type: "session", message });
      if (refreshesOnSession(message)) {
        for (const key of ["host", "airframe", "airframes"]) void queryClient.invalidateQueries({ queryKey: [key] });
      }
    }),
  );
  keep(host.listen("transfer", (payload) => dispatch({ type: "transfer", message: payload as TransferMessage })));
  return () => {
    gone = true;
    made.splice(0).forEach((unlisten) => unlisten());
  };
}

export function HostEventsProvider({ children }: { children: ReactNode }) {
  const host = useHost();
  const queryClient = useQueryClient();
  const [state, dispatch] = useReducer(hostEventsReducer, EMPTY_EVENTS);
  useEffect(() => (host ? subscribeHostEvents(host, queryClient, dispatch) : undefined), [host, queryClient]);
  return <HostEventsContext.Provider value={state}>{children}</HostEventsContext.Provider>;
}
