// Sharing an airframe of this PC: the two-step dialog (who can fly it, then the link to send), the
// share button of the desk and the set-up page, and the overlay of the On this PC card.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useRef, useState, type FormEvent, type RefObject } from "react";
import { useHost, type Host } from "../../host/adapter";
import { hostQueries } from "../../host/queries";
import type { PublishInput, PublishOutcome, StatusRow } from "../../host/types";
import { JOIN_CHOICES, type JoinChoice } from "../../lib/airframe";
import { candidateLabel, filesLine, mintsLink, SHARE_NAME_MAX, shareCandidates, shareInput } from "../../lib/share";
import { errorMessage } from "../ErrorNote";
import type { LocalActions } from "../OnThisPc";
import { useDialog } from "../useDialog";
import { copyText, mintPilotLink, usePlatformOrigin } from "./share";

type Share = (input: PublishInput) => Promise<PublishOutcome>;

function FilesLine({ outcome }: { outcome: PublishOutcome }) {
  const line = filesLine(outcome);
  return (
    <p className={line.ok ? "notice mt-2" : "alert mt-2"} data-testid="share-files">
      {line.text}
    </p>
  );
}

function LinkStep({ reg, outcome, link, error, minting, onRetry, onClose }: {
  reg: string; outcome: PublishOutcome; link: string | null; error: unknown; minting: boolean; onRetry: () => void; onClose: () => void;
}) {
  const [copied, setCopied] = useState<boolean | null>(null);
  return (
    <section aria-label={`${reg} is shared`} data-testid="share-done">
      <p className="kicker">Step 2 of 2</p>
      <h2 className="font-semibold text-lg">{`${reg} is shared`}</h2>
      <FilesLine outcome={outcome} />
      {link === null ? (
        // The airframe is on the platform already: only the link is asked for again.
        <>
          {error !== null && <p className="alert mt-2" role="alert" data-testid="share-error">{errorMessage(error)}</p>}
          <button type="button" className="btn mt-2" disabled={minting} onClick={onRetry}>Try the link again</button>
        </>
      ) : (
        <>
          <p className="mt-2 text-sm">
            {`Send this link to your friends. Whoever opens it becomes a pilot of ${reg}; it works for 7 days. More links any time from the airframe's Members tab.`}
          </p>
          <div className="mt-2 flex flex-wrap items-center gap-2">
            <code className="select-all break-all" data-testid="share-link">{link}</code>
            <button type="button" className="btn btn-sm" onClick={() => void copyText(link).then(setCopied)}>
              {copied ? "Copied" : "Copy link"}
            </button>
          </div>
          {copied === false && <p className="text-sm tone-warn mt-1">The clipboard is not reachable here: select the link and copy it.</p>}
        </>
      )}
      <ol className="mt-3 list-decimal pl-5 text-sm">
        <li>Your friend opens the link, signs in with Discord, installs Corvane.</li>
        <li>They press Book the aircraft on their Fleet and fly.</li>
        <li>You get a notification when they book it and when they return it.</li>
      </ol>
      <button type="button" className="btn btn-primary mt-3" onClick={onClose}>Done</button>
    </section>
  );
}

interface Frame {
  className: string;
  /** Over the whole window (the page behind it is out of reach) or in place on the page. */
  modal?: boolean;
  /** Where the focus goes when the dialog closes, when what opened it went with the dialog's opening. */
  returnTo?: RefObject<HTMLElement | null>;
}

/** The two steps of sharing one airframe of this PC, as a dialog. */
export function ShareDialog({ row, share, onClose, frame = { className: "card" } }: { row: StatusRow; share: Share; onClose: () => void; frame?: Frame }) {
  const origin = usePlatformOrigin();
  const [name, setName] = useState("");
  const [choice, setChoice] = useState<JoinChoice>("link");
  // Kept apart from the action: once the airframe is on the platform, it is never published again.
  const [outcome, setOutcome] = useState<PublishOutcome | null>(null);
  const run = useMutation({
    // The link is minted only once the airframe is on the platform. A refused publish keeps the
    // dialog on its first step; a link that failed after it leads to the link step, which asks again.
    mutationFn: async (): Promise<string | null> => {
      const published = await share(shareInput(name, choice));
      setOutcome(published);
      return mintsLink(choice) ? await mintPilotLink(published.id, origin) : null;
    },
  });
  const relink = useMutation({ mutationFn: (id: string) => mintPilotLink(id, origin) });
  const reg = row.reg;
  const settled = outcome !== null && !run.isPending;
  const step = !settled ? "form" : mintsLink(choice) ? "link" : "done";
  const link = relink.data ?? run.data ?? null;
  const ref = useRef<HTMLDivElement>(null);
  // Each step, and the link once it is there, starts the focus at its first control again.
  useDialog(ref, { onClose, step: step === "link" && link !== null ? "link made" : step, ...(frame.returnTo ? { returnTo: frame.returnTo } : {}) });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!run.isPending && outcome === null) run.mutate();
  };
  let body;
  if (step === "link") {
    const error = relink.isIdle ? run.error : relink.error;
    body = <LinkStep reg={reg} outcome={outcome!} link={link} error={error} minting={relink.isPending} onRetry={() => relink.mutate(outcome!.id)} onClose={onClose} />;
  } else if (step === "done") {
    body = (
      <section aria-label={`${reg} is on Corvane`} data-testid="share-done">
        <p className="kicker">Done</p>
        <h2 className="font-semibold text-lg">{`${reg} is on Corvane, yours alone`}</h2>
        <FilesLine outcome={outcome!} />
        <p className="mt-2 text-sm">
          Nobody else sees it. Book it from your hangar and fly: the hours, the logbook, the maintenance and where it stands are kept from now on. Let pilots in
          any time from the airframe's Members tab, or list it from its Settings page.
        </p>
        <button type="button" className="btn btn-primary mt-3" onClick={onClose}>Done</button>
      </section>
    );
  } else {
    body = (
      <form aria-label={`Share ${reg} on Corvane`} onSubmit={submit} data-testid="share-form">
        <p className="kicker">Step 1 of 2</p>
        <h2 className="font-semibold text-lg">{`Share ${reg} on Corvane`}</h2>
        <p className="text-sm muted mt-1">
          {`MSN ${row.msn}, ${row.livery || "Default livery"}, ${row.flights} flights in the log. The aircraft goes up with the sharing, X-Plane closed. You stay the owner and can change all of this on the airframe's Settings page: who flies it, whether it is listed.`}
        </p>
        <label className="block mt-3 text-sm">
          <span className="label">Name shown to the pilots (optional)</span>
          <input className="input w-full" maxLength={SHARE_NAME_MAX} value={name} placeholder={`for example ${reg}, the club's Challenger`} onChange={(e) => setName(e.target.value)} />
        </label>
        <fieldset className="mt-3 text-sm">
          <legend className="label">Who can fly it</legend>
          {JOIN_CHOICES.map((c) => (
            <label key={c.choice} className="flex items-baseline gap-2 py-1">
              <input type="radio" name="join-choice" value={c.choice} checked={choice === c.choice} onChange={() => setChoice(c.choice)} />
              <span>
                <span className="font-medium">{c.label}</span>
                <span className="muted">{` · ${c.note}`}</span>
              </span>
            </label>
          ))}
        </fieldset>
        {run.error && <p className="alert mt-2" role="alert" data-testid="share-error">{errorMessage(run.error)}</p>}
        <div className="flex gap-2 mt-3">
          <button type="submit" className="btn btn-primary" disabled={run.isPending}>{choice === "mine" ? "Put it on Corvane" : "Share"}</button>
          <button type="button" className="btn" onClick={onClose}>Cancel</button>
        </div>
      </form>
    );
  }
  return (
    <div ref={ref} tabIndex={-1} role="dialog" aria-modal={frame.modal ? true : undefined} aria-label={`Share ${reg}`} className={frame.className}>
      {body}
    </div>
  );
}

/** The share dialog of an action set, over the whole window while a row is being shared. */
export function ShareOverlay({ actions }: { actions: LocalActions }) {
  const row = actions.sharing;
  if (!row) return null;
  const close = () => actions.setSharing(null);
  return (
    <div className="fixed inset-0 z-50 grid place-items-center bg-black/50 p-4">
      <ShareDialog
        row={row}
        share={(input) => actions.publish.mutateAsync({ hsUuid: row.uuid, input })}
        onClose={close}
        frame={{ className: "card max-h-full w-full max-w-xl overflow-y-auto", modal: true }}
      />
    </div>
  );
}

function ShareControl({ host, row, label }: { host: Host; row?: StatusRow | undefined; label?: string | undefined }) {
  const queryClient = useQueryClient();
  const status = useQuery({ ...hostQueries.status(host), enabled: row === undefined });
  const [open, setOpen] = useState<StatusRow | null>(null);
  const [listing, setListing] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const shareOf = (r: StatusRow): Share => async (input) => {
    const outcome = await host.publish(r.uuid, input);
    void queryClient.invalidateQueries({ queryKey: ["host"] });
    void queryClient.invalidateQueries({ queryKey: ["airframes"] });
    return outcome;
  };
  const close = () => {
    setOpen(null);
    setListing(false);
  };
  // The button that opened the dialog makes way for it; the focus comes back to it on closing.
  if (open) return <ShareDialog row={open} share={shareOf(open)} onClose={close} frame={{ className: "card", returnTo: button }} />;
  if (row) {
    return (
      <button ref={button} type="button" className="btn btn-primary btn-sm" onClick={() => setOpen(row)}>
        {label ?? "Share this airframe"}
      </button>
    );
  }
  const candidates = shareCandidates(status.data);
  return (
    <div>
      <button
        ref={button}
        type="button"
        className="btn btn-primary"
        aria-expanded={listing}
        disabled={candidates.length === 0}
        title={candidates.length === 0 ? "Every airframe on this PC is shared already, or none was found in the airframes folder" : undefined}
        onClick={() => setListing(!listing)}
      >
        {label ?? "Share an airframe"}
      </button>
      {listing && (
        <ul className="mt-2 grid gap-1" aria-label="Airframes of this PC to share">
          {candidates.map((r) => (
            <li key={r.uuid}>
              <button type="button" className="btn btn-sm" onClick={() => setOpen(r)}>{candidateLabel(r)}</button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** Share one airframe of this PC (with a row) or choose one first; nothing in a browser. */
export function ShareAnAirframe({ row, label }: { row?: StatusRow; label?: string }) {
  const host = useHost();
  return host ? <ShareControl host={host} row={row} label={label} /> : null;
}
