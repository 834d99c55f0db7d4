// The question before a booking is cancelled.
export function CancelQuestion({ text, keepLabel, onKeep, onCancel }: { text: string; keepLabel: string; onKeep: () => void; onCancel: () => void }) {
  return (
    <div className="notice mt-3" role="alertdialog" aria-label="Cancelling the booking">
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
