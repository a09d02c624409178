// The knowledge panel; filled in with the conversation workspace.
export function NeuralPanel() {
  return <div className="h-full" data-panel="Neural" />;
}
