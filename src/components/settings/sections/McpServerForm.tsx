import { Dialog } from "radix-ui";
import { useRef, useState } from "react";
import { cn } from "../../../lib/utils";
import { canSave, refusedName, SERVER_TYPES, type FormState } from "./mcpServers";

interface Props {
  editing: boolean;
  initial: FormState;
  onSave(form: FormState): void;
  onCancel(): void;
  /** Closes the settings dialog: Escape closes it, and the form with it. */
  onEscape(): void;
}

const fieldClass =
  "w-full rounded-[calc(var(--radius)-4px)] border border-border bg-card px-2.5 py-1.5 text-sm outline-none focus:border-velmora-accent";

/** The form of one MCP server, over the settings dialog; only its two buttons close it. */
export function ServerFormDialog({ editing, initial, onSave, onCancel, onEscape }: Props) {
  const [form, setForm] = useState(initial);
  const nameRef = useRef<HTMLInputElement>(null);
  const set = (patch: Partial<FormState>) => setForm((current) => ({ ...current, ...patch }));
  const stdio = form.type === "stdio";
  const savable = canSave(form);

  return (
    <Dialog.Root open>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[210] bg-black/50 backdrop-blur-sm" />
        <Dialog.Content
          aria-describedby={undefined}
          onPointerDownOutside={(event) => event.preventDefault()}
          onEscapeKeyDown={(event) => {
            event.preventDefault();
            onEscape();
          }}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            nameRef.current?.focus();
          }}
          className="fixed top-1/2 left-1/2 z-[211] w-[480px] max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-[var(--radius)] border border-border bg-background p-5 text-foreground shadow-2xl"
        >
          <Dialog.Title className="mb-4 text-sm font-semibold">
            {editing ? "Edit MCP Server" : "Add MCP Server"}
          </Dialog.Title>
          <label className="mb-1 block text-xs font-medium" htmlFor="velmora-mcp-name">
            Name
          </label>
          <input
            id="velmora-mcp-name"
            ref={nameRef}
            type="text"
            autoComplete="off"
            placeholder="My MCP Server"
            value={form.name}
            onChange={(event) => set({ name: event.target.value })}
            className={cn(fieldClass, "mb-1")}
          />
          <p className="mb-2 min-h-4 text-xs text-destructive">
            {refusedName(form) ? 'The names "." and ".." are not allowed.' : ""}
          </p>
          <fieldset className="mb-3">
            <legend className="mb-1 text-xs font-medium">Type</legend>
            <div className="flex gap-4">
              {SERVER_TYPES.map((type) => (
                <label key={type} className="flex items-center gap-1.5 font-mono text-sm">
                  <input
                    type="radio"
                    name="velmora-mcp-type"
                    value={type}
                    checked={form.type === type}
                    onChange={() => set({ type })}
                  />
                  {type}
                </label>
              ))}
            </div>
          </fieldset>
          <label className="mb-1 block text-xs font-medium" htmlFor="velmora-mcp-command">
            {stdio ? "Command" : "URL"}
          </label>
          <input
            id="velmora-mcp-command"
            type="text"
            autoComplete="off"
            spellCheck={false}
            placeholder={stdio ? "npx" : "http://localhost:8080"}
            value={form.command}
            onChange={(event) => set({ command: event.target.value })}
            className={cn(fieldClass, "mb-3 font-mono")}
          />
          {stdio && (
            <>
              <label className="mb-1 block text-xs font-medium" htmlFor="velmora-mcp-args">
                Arguments (one per line)
              </label>
              <textarea
                id="velmora-mcp-args"
                rows={3}
                spellCheck={false}
                placeholder={"-y\n@modelcontextprotocol/server-name"}
                value={form.argsRaw}
                onChange={(event) => set({ argsRaw: event.target.value })}
                className={cn(fieldClass, "mb-3 font-mono")}
              />
            </>
          )}
          <label className="mb-1 block text-xs font-medium" htmlFor="velmora-mcp-env">
            Environment variables (KEY=value, one per line)
          </label>
          <textarea
            id="velmora-mcp-env"
            rows={3}
            spellCheck={false}
            placeholder={"PATH=/usr/local/bin\nMY_VAR=value"}
            value={form.envRaw}
            onChange={(event) => set({ envRaw: event.target.value })}
            className={cn(fieldClass, "font-mono")}
          />
          <div className="mt-5 flex justify-end gap-2">
            <button
              type="button"
              onClick={onCancel}
              className="rounded-[calc(var(--radius)-4px)] px-3 py-1.5 text-sm hover:bg-muted"
            >
              Cancel
            </button>
            <button
              type="button"
              disabled={!savable}
              onClick={() => onSave(form)}
              className="rounded-[calc(var(--radius)-4px)] bg-velmora-accent px-3 py-1.5 text-sm text-velmora-accent-foreground disabled:cursor-not-allowed disabled:opacity-50"
            >
              Save
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
