/** A section's own heading and the line below it. */
export function SectionHeading({ title, description }: { title: string; description: string }) {
  return (
    <header className="mb-5">
      <h2 className="text-base font-semibold">{title}</h2>
      <p className="mt-0.5 text-sm text-muted-foreground">{description}</p>
    </header>
  );
}
