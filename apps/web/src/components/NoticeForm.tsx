// The notice to the pilots' status channel, with its preview drawn as the platform posts it.
import { useMutation } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { api, unwrap } from "../api";
import { NOTICE_KINDS, noticeBody, noticeLines, noticeMoment, noticeReady, TEXT_MAX, TITLE_MAX, type NoticeKind } from "../lib/notice";
import { ErrorNote } from "./ErrorNote";

const PLACEHOLDER = "The beta database is reset on Saturday evening.\n\nWhat goes: every booking and every return since Tuesday.\n\nBefore: return what you hold.";

export function NoticeForm() {
  const [kind, setKind] = useState<NoticeKind>("planned");
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");
  const [local, setLocal] = useState("");
  const [posted, setPosted] = useState<string | null>(null);
  const info = NOTICE_KINDS.find((k) => k.kind === kind)!;
  const at = noticeMoment(kind, local);
  const post = useMutation({
    mutationFn: async () => {
      const posted = unwrap(await api.POST("/api/v1/admin/notice", { body: noticeBody(kind, title, text, at) }));
      return posted.title;
    },
    onSuccess: (shown) => {
      setPosted(shown);
      setTitle("");
      setText("");
      setLocal("");
    },
  });
  const ready = noticeReady(title, text);
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (ready && !post.isPending) post.mutate();
  };
  const lines = noticeLines(text, at);
  return (
    <div className="grid gap-4 lg:grid-cols-2" data-testid="notice-form">
      <form className="card grid gap-3" onSubmit={onSubmit}>
        <fieldset>
          <legend className="label">Kind</legend>
          <div className="flex gap-3 flex-wrap" role="radiogroup" aria-label="Kind">
            {NOTICE_KINDS.map((k) => (
              <label key={k.kind} className="flex gap-1 items-center">
                <input type="radio" name="kind" checked={kind === k.kind} onChange={() => { setKind(k.kind); setPosted(null); }} />
                {k.label}
              </label>
            ))}
          </div>
          <p className="text-sm muted mt-1">{info.hint}</p>
        </fieldset>
        <label>
          <span className="label">Title</span>
          <input className="input w-full" maxLength={TITLE_MAX} placeholder="The beta database is reset on Saturday" value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label>
          <span className="label">Text</span>
          <textarea className="textarea w-full" rows={6} maxLength={TEXT_MAX} placeholder={PLACEHOLDER} value={text} onChange={(e) => setText(e.target.value)} aria-describedby="notice-count" />
          <span id="notice-count" className="text-xs muted">{`${text.length} of 1,500 characters. A blank line starts a paragraph.`}</span>
        </label>
        {kind === "planned" && (
          <label>
            <span className="label">When, on your clock</span>
            <input type="datetime-local" className="input" value={local} onChange={(e) => setLocal(e.target.value)} aria-describedby="notice-utc" />
            <span id="notice-utc" className="text-xs muted block">The post says it in UTC, as pilots reckon.</span>
          </label>
        )}
        <div className="flex gap-3 items-center">
          <button type="submit" className="btn btn-primary" disabled={!ready || post.isPending}>Post to the pilots</button>
          {posted !== null && <span className="tone-ok text-sm" data-testid="notice-posted">{`Posted: ${posted}`}</span>}
        </div>
        <ErrorNote error={post.error} />
      </form>
      <section aria-label="As Discord shows it">
        <h2 className="font-semibold">As Discord shows it</h2>
        <div className="notice-preview mt-2" style={{ borderLeftColor: info.colour }} data-testid="notice-preview">
          <p className="text-xs">Corvane status</p>
          <p className="font-bold">{`${info.mark} ${title.trim() || "Your title"}`}</p>
          {lines.length === 0 ? <p>Your text, line by line.</p> : lines.map((l, i) => <p key={i} className="notice-line">{l}</p>)}
          <p className="text-xs mt-2">Corvane platform · the moment it is posted</p>
        </div>
      </section>
    </div>
  );
}
