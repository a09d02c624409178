// The conversation thread; filled in with the conversation workspace.
export function ThreadPane() {
  return <section className="h-full" aria-label="Thread" />;
}
