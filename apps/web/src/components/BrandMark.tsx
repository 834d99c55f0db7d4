// The product's mark: a main landing-gear leg with its chocks on an accent tile.
export function BrandMark({ size = 28, className, animated = false }: { size?: number; className?: string; animated?: boolean }) {
  return (
    <svg width={size} height={size} viewBox="0 0 256 256" className={className} aria-hidden="true" focusable="false">
      <rect width="256" height="256" rx="56" fill="#1d6ff2" />
      <g transform="translate(128 123) scale(0.74) translate(-128 -128)">
        <g className={animated ? "splash-leg" : undefined} fill="none" stroke="#fff" strokeWidth="14" strokeLinecap="round">
          <path d="M78 46h100" />
          <path d="M128 46v92" />
          <path d="M128 70l40 44" />
          <circle cx="128" cy="170" r="36" />
          <circle cx="128" cy="170" r="10" fill="#fff" stroke="none" />
        </g>
        <path d="M40 214h176" stroke="#fff" strokeWidth="12" strokeLinecap="round" />
        <path className={animated ? "splash-chock-left" : undefined} d="M60 208l28-30 10 30z" fill="#f4a62a" />
        <path className={animated ? "splash-chock-right" : undefined} d="M196 208l-28-30-10 30z" fill="#f4a62a" />
      </g>
    </svg>
  );
}
