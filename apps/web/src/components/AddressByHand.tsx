// An address for the pilot to open in a browser by hand, when the desktop could not open one:
// what it is for, the address to select, and a button that copies it.
import { useEffect, useState } from "react";
import { copyText } from "../lib/clipboard";

export function AddressByHand({ label, address, testId }: { label: string; address: string; testId?: string }) {
  // null: not copied yet; true: copied (for 2 s); false: the clipboard refused it.
  const [copied, setCopied] = useState<boolean | null>(null);
  useEffect(() => {
    if (copied !== true) return;
    const timer = setTimeout(() => setCopied(null), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  useEffect(() => setCopied(null), [address]);
  return (
    <div className="flex w-full flex-col gap-1 text-sm" data-testid={testId}>
      <label className="flex flex-col gap-1">
        <span>{label}</span>
        <input className="input" readOnly value={address} onFocus={(e) => e.currentTarget.select()} />
      </label>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className="btn btn-sm" onClick={() => void copyText(address).then(setCopied)}>
          {copied === true ? "Copied" : "Copy the address"}
        </button>
        {copied === false && <span className="tone-warn">The clipboard is not reachable here: select the address and copy it.</span>}
      </div>
    </div>
  );
}
