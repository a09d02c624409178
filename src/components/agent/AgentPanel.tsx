// The agent panel: tasks, schedules, watchers, hosts, statistics and backups of the sidecar's
// agent, each in a sub-tab that exists only while it is selected.
import { BarChart3, Bot, Calendar, Eye, HardDrive, Server } from "lucide-react";
import { Tabs } from "radix-ui";
import type { ComponentType } from "react";
import { BackupTab } from "./BackupTab";
import { HostsTab } from "./HostsTab";
import { SchedulesTab } from "./SchedulesTab";
import { StatsTab } from "./StatsTab";
import { TasksTab } from "./TasksTab";
import { WatchersTab } from "./WatchersTab";

const SUB_TABS: {
  value: string;
  label: string;
  icon: ComponentType<{ className?: string }>;
  content: ComponentType;
}[] = [
  { value: "tasks", label: "Tasks", icon: Bot, content: TasksTab },
  { value: "schedules", label: "Schedules", icon: Calendar, content: SchedulesTab },
  { value: "watchers", label: "Watchers", icon: Eye, content: WatchersTab },
  { value: "hosts", label: "Hosts", icon: Server, content: HostsTab },
  { value: "stats", label: "Stats", icon: BarChart3, content: StatsTab },
  { value: "backup", label: "Backup", icon: HardDrive, content: BackupTab },
];

export function AgentPanel() {
  return (
    <Tabs.Root defaultValue="tasks" className="flex h-full flex-col" data-panel="Agent">
      <header className="shrink-0 px-3 pt-3 pb-2">
        <h2 className="text-sm font-semibold">Agent</h2>
        <p className="text-[11px] text-muted-foreground">
          Manage tasks, schedules, watchers, hosts, and backups.
        </p>
      </header>
      <Tabs.List
        aria-label="Agent sub-tabs"
        className="flex shrink-0 gap-0.5 overflow-x-auto border-b border-border px-2 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        {SUB_TABS.map(({ value, label, icon: Icon }) => (
          <Tabs.Trigger
            key={value}
            value={value}
            className="inline-flex shrink-0 items-center gap-1 border-b-2 border-transparent px-2 py-1.5 text-[11px] whitespace-nowrap text-muted-foreground outline-none hover:text-foreground focus-visible:ring-1 focus-visible:ring-velmora-accent data-[state=active]:border-velmora-accent data-[state=active]:text-foreground"
          >
            <Icon aria-hidden className="size-3.5" />
            {label}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      {SUB_TABS.map(({ value, content: Content }) => (
        <Tabs.Content key={value} value={value} className="min-h-0 flex-1 overflow-y-auto p-3 outline-none">
          <Content />
        </Tabs.Content>
      ))}
    </Tabs.Root>
  );
}
