import { readStored, writeStored } from "./storage";

export type TextSize = "standard" | "larger" | "largest";
export const TEXT_SIZE_KEY = "corvane.text-size";

export const TEXT_SIZES: readonly { value: TextSize; label: string; scale: number }[] = [
  { value: "standard", label: "Standard", scale: 1 },
  { value: "larger", label: "Larger", scale: 1.15 },
  { value: "largest", label: "Largest", scale: 1.3 },
];

export function readTextSize(): TextSize {
  const stored = readStored(TEXT_SIZE_KEY);
  return TEXT_SIZES.find((s) => s.value === stored)?.value ?? "standard";
}

export function applyTextSize(size: TextSize): void {
  const scale = TEXT_SIZES.find((s) => s.value === size)?.scale ?? 1;
  document.documentElement.style.fontSize = `${Math.round(14 * scale * 10) / 10}px`;
  writeStored(TEXT_SIZE_KEY, size);
}
