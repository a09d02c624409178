import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Dialog } from "radix-ui";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { fakeSidecar } from "../../../test/fakeSidecar";
import { McpSection } from "./McpSection";
import { KEPT_KEY, LS_KEY } from "./mcpServers";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), info: vi.fn() } }));

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

// The section sits in the settings dialog; its form's Escape closes that dialog.
const closeSettings = vi.fn();
const inSettings = ({ children }: { children: ReactNode }) => (
  <Dialog.Root open onOpenChange={closeSettings}>
    {children}
  </Dialog.Root>
);
const show = () => render(<McpSection />, { wrapper: inSettings });

const stored = () => JSON.parse(localStorage.getItem(LS_KEY) ?? "null");
const card = (name: string) => screen.getByText(name, { selector: "span" }).closest("li") as HTMLElement;
const entry = (fields: object) => ({
  type: "stdio",
  command: "node",
  args: [],
  env: {},
  enabled: false,
  ...fields,
});

// A sidecar whose configuration holds `mcp` and takes every PATCH of it.
function configSidecar(mcp: object = {}, extra: Parameters<typeof fakeSidecar>[0] = {}) {
  return fakeSidecar({
    "GET /config": { body: { mcp } },
    "PATCH /config": (request) => ({ body: request.body }),
    ...extra,
  });
}
const written = (sidecar: ReturnType<typeof fakeSidecar>) =>
  sidecar.sent.filter((request) => request.method === "PATCH").map((request) => request.body);

it("with nothing stored shows the presets, and a preset adds an enabled entry and only writes its definition", async () => {
  const sidecar = configSidecar();
  show();
  expect(screen.queryByText(/Configured/)).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: /Filesystem/ }));
  expect(toast.success).toHaveBeenCalledWith('Added "Filesystem"');
  expect(screen.getByText("Configured (1)")).toBeInTheDocument();
  expect(screen.getByText("npx -y @modelcontextprotocol/server-filesystem ~/Documents")).toBeInTheDocument();
  const [added] = stored();
  expect(Object.keys(added)).toEqual(["name", "type", "command", "args", "env", "id", "enabled"]);
  expect(added.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(added.enabled).toBe(true);
  await waitFor(() => expect(sidecar.requests()).toEqual(["GET /config", "PATCH /config"]));
  expect(written(sidecar)).toEqual([
    {
      mcp: {
        Filesystem: {
          type: "stdio",
          command: ["npx", "-y", "@modelcontextprotocol/server-filesystem", "~/Documents"],
          env: {},
        },
      },
    },
  ]);
});

it("keeps an unreadable stored value aside once before the first change writes over it", async () => {
  const sidecar = configSidecar();
  localStorage.setItem(LS_KEY, "{not json");
  show();
  expect(localStorage.getItem(KEPT_KEY)).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: /SQLite/ }));
  expect(localStorage.getItem(KEPT_KEY)).toBe("{not json");
  expect(stored().map((item: { name: string }) => item.name)).toEqual(["SQLite"]);
  localStorage.setItem(KEPT_KEY, "kept");
  fireEvent.click(screen.getByRole("button", { name: /Git/ }));
  expect(localStorage.getItem(KEPT_KEY)).toBe("kept");
  await waitFor(() => expect(written(sidecar)).toHaveLength(2));
});

it("the switch writes the definitions first, then connects or disconnects the name as one path segment", async () => {
  localStorage.setItem(
    LS_KEY,
    JSON.stringify([entry({ name: "a/b c?", id: "x", args: ["server.js"], env: { TOKEN: "t" } })]),
  );
  const elsewhere = { type: "http", url: "http://127.0.0.1:9/mcp", headers: { Authorization: "Bear…ked" } };
  const sidecar = configSidecar(
    { Elsewhere: elsewhere },
    { "POST /mcp/a%2Fb%20c%3F/disconnect": { body: {} } },
  );
  show();
  fireEvent.click(screen.getByRole("switch", { name: "Enable a/b c?" }));
  expect(screen.getByRole("switch", { name: "Disable a/b c?" })).toHaveAttribute("aria-checked", "true");
  const connect = ["GET /config", "PATCH /config", "POST /mcp/a%2Fb%20c%3F/connect"];
  await waitFor(() => expect(sidecar.requests()).toEqual(connect));
  expect(written(sidecar)[0]).toEqual({
    mcp: {
      Elsewhere: elsewhere,
      "a/b c?": { type: "stdio", command: ["node", "server.js"], env: { TOKEN: "t" } },
    },
  });
  expect(stored()[0].enabled).toBe(true);
  // The connect failed (404): the switch stays on, and the next switch still runs in order.
  fireEvent.click(screen.getByRole("switch", { name: "Disable a/b c?" }));
  await waitFor(() => expect(sidecar.requests()).toHaveLength(6));
  expect(sidecar.requests().slice(3)).toEqual([
    "GET /config",
    "PATCH /config",
    "POST /mcp/a%2Fb%20c%3F/disconnect",
  ]);
  expect(stored()[0].enabled).toBe(false);
});

it("the test button logs the entry's name and type only and sends nothing", () => {
  localStorage.setItem(LS_KEY, JSON.stringify([entry({ name: "Keys", id: "k", env: { TOKEN: "s3cret" } })]));
  const sidecar = fakeSidecar({});
  const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
  show();
  fireEvent.click(within(card("Keys")).getByRole("button", { name: "Test connection" }));
  expect(toast.info).toHaveBeenCalledWith('Test connection to "Keys" — not yet wired (TODO)');
  expect(JSON.stringify(debug.mock.calls)).not.toContain("s3cret");
  expect(debug).toHaveBeenCalledWith("[McpSection] test server", { name: "Keys", type: "stdio" });
  expect(sidecar.sent).toEqual([]);
});

it("editing keeps the entry's id, switch and place; the form refuses . and .. and an empty stdio command", async () => {
  localStorage.setItem(
    LS_KEY,
    JSON.stringify([entry({ name: "One", id: "1", enabled: true }), entry({ name: "Two", id: "2" })]),
  );
  const sidecar = configSidecar({}, { "POST /mcp/Renamed/disconnect": { body: {} } });
  show();
  fireEvent.click(within(card("One")).getByRole("button", { name: "Edit server" }));
  const form = screen.getByRole("dialog", { name: "Edit MCP Server" });
  const name = within(form).getByLabelText("Name");
  const save = within(form).getByRole("button", { name: "Save" });
  expect(name).toHaveFocus();
  for (const refused of [".", " .. "]) {
    fireEvent.change(name, { target: { value: refused } });
    expect(save).toBeDisabled();
  }
  fireEvent.change(name, { target: { value: "Renamed" } });
  fireEvent.change(within(form).getByLabelText("Command"), { target: { value: "  " } });
  expect(save).toBeDisabled();
  fireEvent.click(within(form).getByLabelText("http"));
  expect(within(form).queryByLabelText("Arguments (one per line)")).toBeNull();
  expect(save).toBeEnabled();
  fireEvent.click(save);
  expect(toast.success).toHaveBeenCalledWith('Updated "Renamed"');
  expect(stored()).toEqual([
    { name: "Renamed", type: "http", command: "", args: [], env: {}, id: "1", enabled: true },
    { name: "Two", type: "stdio", command: "node", args: [], env: {}, id: "2", enabled: false },
  ]);
  // An http entry without a URL cannot be started by the sidecar, so it is not written.
  await waitFor(() => expect(written(sidecar)).toHaveLength(1));
  expect(written(sidecar)[0]).toEqual({ mcp: { Two: { type: "stdio", command: ["node"], env: {} } } });

  fireEvent.click(within(card("Renamed")).getByRole("button", { name: "Delete server" }));
  expect(toast.success).toHaveBeenCalledWith('Removed "Renamed"');
  expect(stored().map((item: { id: string }) => item.id)).toEqual(["2"]);
  // The deleted entry was enabled: its server is disconnected once the list is written.
  await waitFor(() => expect(sidecar.requests().at(-1)).toBe("POST /mcp/Renamed/disconnect"));

  fireEvent.click(within(card("Two")).getByRole("button", { name: "Edit server" }));
  fireEvent.keyDown(screen.getByRole("dialog", { name: "Edit MCP Server" }), { key: "Escape" });
  expect(closeSettings).toHaveBeenCalledWith(false);
});
