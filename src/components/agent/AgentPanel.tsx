// The agent panel; filled in with the workbench panels.
export function AgentPanel() {
  return <div className="h-full" data-panel="Agent" />;
}
