// The progress of one transfer of the program: a line and a bar.
import { transferLine } from "../host/lines";
import type { TransferMessage } from "../host/types";

export function transferPercent(t: Pick<TransferMessage, "done" | "total">): number {
  if (!(t.total > 0)) return 0;
  return Math.min(100, Math.round((t.done / t.total) * 100));
}

export function TransferBar({ transfer }: { transfer: TransferMessage }) {
  const line = transferLine(transfer);
  const percent = transferPercent(transfer);
  return (
    <div className="mt-2" data-testid="transfer-bar">
      <div className="text-sm">{`${line} (${percent}%)`}</div>
      <div className="bar mt-1" role="progressbar" aria-label={line} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div className="bar-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
