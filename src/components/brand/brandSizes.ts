export type BrandSize = "xs" | "sm" | "md" | "lg";

export interface BrandMetrics {
  mark: string;
  gap: string;
  word: string;
  strap: string;
  ring: string;
  dot: string;
  tick: string;
}

export const BRAND_SIZES: Record<BrandSize, BrandMetrics> = {
  xs: {
    mark: "1.5rem",
    gap: "0.5rem",
    word: "10px",
    strap: "8px",
    ring: "1px",
    dot: "0.5rem",
    tick: "0.625rem",
  },
  sm: {
    mark: "2.5rem",
    gap: "0.625rem",
    word: "11px",
    strap: "9px",
    ring: "1.5px",
    dot: "0.875rem",
    tick: "0.75rem",
  },
  md: {
    mark: "3rem",
    gap: "0.75rem",
    word: "0.75rem",
    strap: "10px",
    ring: "1.5px",
    dot: "1rem",
    tick: "0.875rem",
  },
  lg: {
    mark: "4rem",
    gap: "1rem",
    word: "0.875rem",
    strap: "11px",
    ring: "2px",
    dot: "1.25rem",
    tick: "1rem",
  },
};
