// The projects and sessions sidebar; filled in with the conversation workspace.
export function Sidebar() {
  return <aside className="h-full bg-sidebar text-sidebar-foreground" aria-label="Sidebar" />;
}
