// Pieces every step of the setup wizard shares.
export const chosenClass = "border-velmora-accent bg-velmora-accent/8";

export function Eyebrow({ children }: { children: string }) {
  return (
    <p className="text-[10px] font-semibold tracking-[0.22em] text-muted-foreground uppercase">{children}</p>
  );
}
