// The question before a booking is cancelled.
import { useRef } from "react";
import { useDialog } from "./useDialog";

export function CancelQuestion({ text, keepLabel, onKeep, onCancel }: { text: string; keepLabel: string; onKeep: () => void; onCancel: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  // The focus starts on keeping the booking; Escape keeps it too.
  useDialog(ref, { onClose: onKeep });
  return (
    <div ref={ref} tabIndex={-1} className="notice mt-3" role="alertdialog" aria-label="Cancelling the booking">
      <p>{text}</p>
      <div className="mt-2 flex gap-2">
        <button type="button" className="btn" onClick={onKeep}>
          {keepLabel}
        </button>
        <button type="button" className="btn btn-danger" onClick={onCancel}>
          Yes, cancel the booking
        </button>
      </div>
    </div>
  );
}
