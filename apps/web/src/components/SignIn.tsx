// The way in: the platform's own sign-in in a browser, the program's under its window.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useLocation } from "@tanstack/react-router";
import { useState, type FormEvent } from "react";
import { loginUrl } from "../api";
import { syncHostSession, useHost, type Host } from "../host/adapter";
import { useHostEvents } from "../host/events";
import { AddressByHand } from "./AddressByHand";
import { errorMessage } from "./ErrorNote";
import { PathLink } from "./PathLink";

/**
 * The sign-in address named in the program's answer when it could not open the browser
 * ("cannot open the browser: cannot open {address}: {why}"), or null.
 */
export function signInAddressOf(sentence: string): string | null {
  const found = /\bhttps?:\/\/\S+?(?=:\s|\s|$)/.exec(sentence);
  return found ? found[0] : null;
}

function HostSignIn({ host, className }: { host: Host; className: string }) {
  const queryClient = useQueryClient();
  const { loginError } = useHostEvents();
  const [own, setOwn] = useState<string | null>(null);
  const [started, setStarted] = useState(false);
  const [text, setText] = useState("");
  // The address to open by hand when the program could not open the browser; the program keeps
  // the sign-in pending, so the link that browser ends on can be pasted as usual.
  const [address, setAddress] = useState<string | null>(null);
  const start = useMutation({
    mutationFn: () => host.loginStart(),
    onMutate: () => {
      setOwn(null);
      setAddress(null);
    },
    onSuccess: () => setStarted(true),
    onError: (reason) => {
      const sentence = errorMessage(reason);
      const byHand = signInAddressOf(sentence);
      setAddress(byHand);
      // A browser that did not open is no failure of the sign-in: the address below is the way
      // on, and the sentence would only say it again in red.
      if (byHand) setStarted(true);
      else setOwn(sentence);
    },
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
      {address && <AddressByHand label="The browser did not open: open this address in a browser to sign in" address={address} testId="sign-in-address" />}
      {started && (
        <form className="flex max-w-full flex-wrap gap-2" onSubmit={submit}>
          {/* Wide enough for its whole hint, in the smaller type of a hint. */}
          <input
            className="input w-[32rem] max-w-full placeholder:text-[.8125rem]"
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
