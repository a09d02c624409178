import type { CSSProperties } from "react";
import { cn } from "../../lib/utils";
import "./brand.css";
import { BRAND_SIZES, type BrandSize } from "./brandSizes";

interface Props {
  size?: BrandSize;
  label?: boolean;
  strap?: string;
  className?: string;
  animated?: boolean;
  streaming?: boolean;
  static?: boolean;
}

const INK = "hsl(var(--foreground) / 0.72)";
const ACCENT = "hsl(var(--velmora-accent))";

/** A ring with a dot and an accent tick, with an optional word mark beside it. */
export function BrandMark({
  size = "md",
  label = false,
  strap = "Command Center",
  className,
  animated = false,
  streaming = false,
  static: still = false,
}: Props) {
  const metrics = BRAND_SIZES[size];
  const moving = !still && (animated || streaming);
  const orbit = moving && streaming ? "velmora-ring-orbit 1.1s linear infinite" : undefined;
  const breathe = !moving
    ? undefined
    : `velmora-ring-breathe ${streaming ? "1s" : "3.2s"} ease-in-out infinite`;

  const ring: CSSProperties = { inset: "14%", border: `${metrics.ring} solid ${INK}`, animation: orbit };
  const dot: CSSProperties = { width: metrics.dot, height: metrics.dot, background: INK, animation: breathe };
  const tick: CSSProperties = {
    width: "1px",
    height: metrics.tick,
    right: "18%",
    top: "8%",
    background: ACCENT,
    transform: "rotate(18deg)",
    transformOrigin: "bottom center",
    boxShadow: moving && streaming ? "0 0 12px hsl(var(--velmora-accent) / 0.45)" : undefined,
  };

  return (
    <span className={cn("inline-flex items-center", className)} style={{ gap: metrics.gap }}>
      <span
        data-brand-mark=""
        data-motion={moving ? (streaming ? "streaming" : "animated") : "none"}
        aria-hidden
        className="relative inline-block shrink-0 rounded-full"
        style={{
          width: metrics.mark,
          height: metrics.mark,
          boxShadow: "0 8px 24px -16px hsl(var(--foreground) / 0.35)",
        }}
      >
        <span className="absolute rounded-full" style={ring} />
        <span className="absolute inset-0 m-auto rounded-full" style={dot} />
        <span className="absolute" style={tick} />
      </span>
      {label && (
        <span className="flex flex-col leading-tight">
          <span
            className="font-semibold uppercase"
            style={{ letterSpacing: "0.26em", fontSize: metrics.word }}
          >
            Velmora
          </span>
          <span
            className="text-muted-foreground uppercase"
            style={{ letterSpacing: "0.18em", fontSize: metrics.strap }}
          >
            {strap}
          </span>
        </span>
      )}
    </span>
  );
}
