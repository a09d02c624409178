import {
  Database,
  FolderOpen,
  GitBranch,
  Pencil,
  Plus,
  SquareTerminal,
  Trash2,
  Wifi,
  type LucideIcon,
} from "lucide-react";
import { Dialog } from "radix-ui";
import { useRef, useState } from "react";
import { toast } from "sonner";
import { gateway } from "../../../lib/gateway";
import { cn } from "../../../lib/utils";
import { IconButton } from "../../ui/IconButton";
import { ServerFormDialog } from "./McpServerForm";
import {
  commandLine,
  EMPTY_FORM,
  entryToForm,
  formToEntry,
  keepAside,
  loadServers,
  PRESETS,
  saveServers,
  type FormState,
  type McpServerEntry,
  type Preset,
} from "./mcpServers";
import { writeServers } from "./mcpSync";

const ICONS: Record<Preset["icon"], LucideIcon> = {
  folder: FolderOpen,
  database: Database,
  git: GitBranch,
  terminal: SquareTerminal,
};

const labelClass = "mb-2 text-[0.7rem] font-medium tracking-wider text-muted-foreground uppercase";

type FormMode = { kind: "closed" } | { kind: "adding" } | { kind: "editing"; entry: McpServerEntry };

function ServerCard({
  entry,
  onToggle,
  onTest,
  onEdit,
  onDelete,
}: {
  entry: McpServerEntry;
  onToggle(): void;
  onTest(): void;
  onEdit(): void;
  onDelete(): void;
}) {
  const line = commandLine(entry);
  return (
    <li
      data-mcp-server={entry.id}
      className="flex items-center gap-3 rounded-[var(--radius)] border border-border p-3"
    >
      <button
        type="button"
        role="switch"
        aria-checked={entry.enabled}
        aria-label={`${entry.enabled ? "Disable" : "Enable"} ${entry.name}`}
        onClick={onToggle}
        className={cn(
          "relative h-5 w-9 shrink-0 rounded-full transition-colors",
          entry.enabled ? "bg-primary" : "bg-muted",
        )}
      >
        <span
          aria-hidden
          className={cn(
            "absolute top-0.5 size-4 rounded-full bg-background shadow transition-[left]",
            entry.enabled ? "left-[1.125rem]" : "left-0.5",
          )}
        />
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm font-medium">{entry.name}</span>
          <span className="rounded bg-muted px-1 py-0.5 font-mono text-[0.6rem] uppercase">{entry.type}</span>
          {entry.enabled && <span title="Active" className="size-1.5 rounded-full bg-emerald-500" />}
        </div>
        <div className="truncate font-mono text-xs text-muted-foreground" title={line}>
          {line}
        </div>
      </div>
      <div className="flex shrink-0 gap-1">
        <IconButton label="Test connection" onClick={onTest} className="rounded p-1.5 hover:bg-muted">
          <Wifi aria-hidden className="size-3.5" />
        </IconButton>
        <IconButton label="Edit server" onClick={onEdit} className="rounded p-1.5 hover:bg-muted">
          <Pencil aria-hidden className="size-3.5" />
        </IconButton>
        <IconButton
          label="Delete server"
          onClick={onDelete}
          className="rounded p-1.5 hover:bg-muted hover:text-destructive"
        >
          <Trash2 aria-hidden className="size-3.5" />
        </IconButton>
      </div>
    </li>
  );
}

/**
 * The page's own list of MCP servers, kept in local storage. Every change of the list also
 * writes the entries' definitions to the sidecar's configuration; a card's switch then connects
 * the server of the entry's name or disconnects it, and deleting an enabled entry disconnects it.
 */
export function McpSection() {
  const [loaded] = useState(loadServers);
  const [servers, setServers] = useState(loaded.servers);
  const unreadable = useRef(loaded.unreadable);
  const [form, setForm] = useState<FormMode>({ kind: "closed" });
  const closeSettings = useRef<HTMLButtonElement>(null);
  // Writes and switches reach the sidecar one after the other, in the order the user made them.
  const pending = useRef<Promise<void>>(Promise.resolve());

  const store = (next: McpServerEntry[]) => {
    if (unreadable.current !== undefined) {
      keepAside(unreadable.current);
      unreadable.current = undefined;
    }
    setServers(next);
    saveServers(next);
  };

  /** Stores the list, writes it to the sidecar, then runs `then`; failures are not shown. */
  const storeAndWrite = (next: McpServerEntry[], acted?: McpServerEntry, then?: () => Promise<void>) => {
    const before = servers;
    store(next);
    pending.current = pending.current
      .then(async () => {
        await writeServers(before, next, acted);
        await then?.();
      })
      .catch(() => {});
  };

  const add = (fields: Omit<McpServerEntry, "id" | "enabled">) => {
    storeAndWrite([...servers, { ...fields, id: crypto.randomUUID(), enabled: true }]);
    toast.success(`Added "${fields.name}"`);
  };

  const save = (values: FormState) => {
    const fields = formToEntry(values);
    if (form.kind === "editing") {
      storeAndWrite(servers.map((entry) => (entry.id === form.entry.id ? { ...entry, ...fields } : entry)));
      toast.success(`Updated "${fields.name}"`);
    } else {
      add(fields);
    }
    setForm({ kind: "closed" });
  };

  const toggle = (entry: McpServerEntry) => {
    const switched = { ...entry, enabled: !entry.enabled };
    const next = servers.map((item) => (item.id === entry.id ? switched : item));
    storeAndWrite(next, switched, () =>
      switched.enabled ? gateway.mcp.connect(entry.name) : gateway.mcp.disconnect(entry.name),
    );
  };

  const remove = (entry: McpServerEntry) => {
    const next = servers.filter((item) => item.id !== entry.id);
    // A deleted entry's server must not go on offering its tools to the agent, unless another
    // enabled entry of the same name still wants it.
    const release = entry.enabled && !next.some((item) => item.enabled && item.name === entry.name);
    storeAndWrite(next, undefined, release ? () => gateway.mcp.disconnect(entry.name) : undefined);
    toast.success(`Removed "${entry.name}"`);
  };

  const test = (entry: McpServerEntry) => {
    // The entry's environment may hold secrets: only its name and type are logged.
    console.debug("[McpSection] test server", { name: entry.name, type: entry.type });
    toast.info(`Test connection to "${entry.name}" — not yet wired (TODO)`);
  };

  return (
    <div>
      <header className="mb-5">
        <h2 className="text-base font-semibold">MCP Servers</h2>
        <p className="mt-0.5 text-sm text-muted-foreground">
          Configure Model Context Protocol servers for tool access.
        </p>
      </header>

      <div className={labelClass}>Quick Add</div>
      <div className="mb-5 grid grid-cols-2 gap-2">
        {PRESETS.map((preset) => {
          const Icon = ICONS[preset.icon];
          return (
            <button
              key={preset.name}
              type="button"
              onClick={() => add({ ...preset.entry, args: [...preset.entry.args], env: {} })}
              className="flex items-center gap-2.5 rounded-[var(--radius)] border border-border p-3 text-left hover:bg-muted"
            >
              <Icon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
              <span className="min-w-0">
                <span className="block text-sm font-medium">{preset.name}</span>
                <span className="block text-xs text-muted-foreground">{preset.description}</span>
              </span>
            </button>
          );
        })}
      </div>

      {servers.length > 0 && (
        <>
          <div className={labelClass}>Configured ({servers.length})</div>
          <ul className="mb-4 flex flex-col gap-2" aria-label="Configured">
            {servers.map((entry) => (
              <ServerCard
                key={entry.id}
                entry={entry}
                onToggle={() => toggle(entry)}
                onTest={() => test(entry)}
                onEdit={() => setForm({ kind: "editing", entry })}
                onDelete={() => remove(entry)}
              />
            ))}
          </ul>
        </>
      )}

      <button
        type="button"
        onClick={() => setForm({ kind: "adding" })}
        className="flex w-full items-center justify-center gap-1.5 rounded-[var(--radius)] border border-dashed border-border p-3 text-sm text-muted-foreground hover:bg-muted hover:text-foreground"
      >
        <Plus aria-hidden className="size-4" />
        Add Server
      </button>

      {/* Closes the settings dialog from the form, whose Escape closes both. */}
      <Dialog.Close ref={closeSettings} hidden tabIndex={-1} aria-hidden />

      {form.kind !== "closed" && (
        <ServerFormDialog
          editing={form.kind === "editing"}
          initial={form.kind === "editing" ? entryToForm(form.entry) : EMPTY_FORM}
          onSave={save}
          onCancel={() => setForm({ kind: "closed" })}
          onEscape={() => closeSettings.current?.click()}
        />
      )}
    </div>
  );
}
