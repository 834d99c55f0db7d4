// The way in: the platform's own sign-in in a browser, the program's under its window.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useLocation } from "@tanstack/react-router";
import { useState, type FormEvent } from "react";
import { loginUrl } from "../api";
import { syncHostSession, useHost, type Host } from "../host/adapter";
import { useHostEvents } from "../host/events";
import { errorMessage } from "./ErrorNote";
import { PathLink } from "./PathLink";

function HostSignIn({ host, className }: { host: Host; className: string }) {
  const queryClient = useQueryClient();
  const { loginError } = useHostEvents();
  const [own, setOwn] = useState<string | null>(null);
  const [started, setStarted] = useState(false);
  const [text, setText] = useState("");
  const start = useMutation({
    mutationFn: () => host.loginStart(),
    onMutate: () => setOwn(null),
    onSuccess: () => setStarted(true),
    onError: (reason) => setOwn(errorMessage(reason)),
  });
  const complete = useMutation({
    mutationFn: async (input: string) => {
      await host.loginComplete(input);
      await syncHostSession(host);
    },
    onSuccess: () => {
      setText("");
      setOwn(null);
      void queryClient.invalidateQueries();
    },
    onError: (reason) => setOwn(errorMessage(reason)),
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (text !== "") complete.mutate(text);
  };
  const shown = own ?? loginError;
  return (
    <div className="flex flex-wrap items-center gap-2" data-testid="host-sign-in">
      <button type="button" className={className} disabled={start.isPending} onClick={() => start.mutate()}>
        Sign in with Discord
      </button>
      {started && (
        <form className="flex gap-2" onSubmit={submit}>
          <input
            className="input"
            aria-label="Link the browser ended on"
            placeholder="paste the tandemwing://auth link if it did not come back by itself"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <button type="submit" className="btn" disabled={text === "" || complete.isPending}>
            Finish
          </button>
        </form>
      )}
      {shown && (
        <p className="text-sm tone-bad" role="alert" data-testid="sign-in-error">
          {shown}
        </p>
      )}
    </div>
  );
}

export function SignIn({ next, className = "btn btn-primary" }: { next: string; className?: string }) {
  const host = useHost();
  if (host) return <HostSignIn host={host} className={className} />;
  return (
    <a href={loginUrl(next)} className={className}>
      Sign in with Discord
    </a>
  );
}

export function SignInNeeded({ what = "the airframes" }: { what?: string }) {
  const location = useLocation();
  return (
    <div className="card mx-auto max-w-[32rem] text-center" data-testid="sign-in-needed">
      <h1 className="page-title">{`Sign in to see ${what}`}</h1>
      <p className="mt-3">
        The fleet, the airframes and their logbooks are shown to the pilots of the platform. Signing in takes a Discord account and a few seconds.
      </p>
      <div className="mt-4 flex justify-center gap-2">
        <SignIn next={location.href || "/"} />
        <PathLink to="/" className="btn">
          What is Corvane
        </PathLink>
      </div>
    </div>
  );
}
