import { useEffect, useState } from "react";
import { cn } from "../../lib/utils";
import { useAtRest } from "../../lib/motion/rest";
import { useTheme, type Theme } from "../../lib/theme";
import { pickSlogans } from "./slogans";

interface Props {
  ms?: number;
  className?: string;
}

function Rotation({ theme, ms, className }: Props & { theme: Theme }) {
  const list = pickSlogans(theme);
  const [index, setIndex] = useState(0);
  const count = list.length;
  const resting = useAtRest();

  useEffect(() => {
    if (count < 2 || resting) return;
    const timer = setInterval(() => setIndex((current) => (current + 1) % count), ms);
    return () => clearInterval(timer);
  }, [count, ms, resting]);

  return (
    <p className={cn("text-sm text-muted-foreground", className)} aria-live="polite">
      {list[index % count].text}
    </p>
  );
}

/** One slogan of the current theme at a time, moving on every `ms` milliseconds. */
export function RotatingSlogan({ ms = 4_200, className }: Props) {
  const theme = useTheme();
  // A new theme starts a new rotation at its first slogan.
  return <Rotation key={theme} theme={theme} ms={ms} className={className} />;
}
