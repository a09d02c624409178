import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Dialog } from "radix-ui";
import { toast } from "sonner";
import { gateway, type ConfigInfo, type ProviderCatalog } from "../../../lib/gateway";
import { open as openDialog } from "../../../lib/native/dialog";
import { useAppStore, useProjectStore } from "../../../lib/store";
import { sendWindowEvent, WINDOW_EVENTS } from "../../../lib/windowEvents";
import { CHARACTER_KEY } from "../../character/characters";
import { SetupWizard } from "./SetupWizard";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
vi.mock("../../../lib/native/dialog", () => ({ open: vi.fn() }));
const picker = vi.mocked(openDialog);

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

const catalog = (...connected: string[]): ProviderCatalog => ({
  providers: connected.map((name) => ({ id: name.toLowerCase(), name, connected: true, models: [] })),
  defaults: {},
});

let providers: ReturnType<typeof vi.spyOn>;
let configGet: ReturnType<typeof vi.spyOn>;
let update: ReturnType<typeof vi.spyOn>;
let changed: unknown[];
const onChanged = (event: Event) => changed.push((event as CustomEvent).detail);

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  useAppStore.setState({ setupCompleted: false, wizardOpen: true });
  useProjectStore.setState({ projects: [], activeProject: null, expanded: {}, last: {} });
  providers = vi.spyOn(gateway.provider, "catalog").mockResolvedValue(catalog());
  configGet = vi.spyOn(gateway.config, "get").mockResolvedValue({});
  update = vi.spyOn(gateway.config, "update").mockImplementation(async (patch) => patch);
  picker.mockReset();
  changed = [];
  window.addEventListener(WINDOW_EVENTS.characterChanged, onChanged);
});

afterEach(() => {
  window.removeEventListener(WINDOW_EVENTS.characterChanged, onChanged);
  vi.restoreAllMocks();
  vi.mocked(toast.success).mockReset();
  vi.mocked(toast.error).mockReset();
});

const wizard = () => screen.getByRole("dialog", { name: "Command Center einrichten" });
const step = () => wizard().getAttribute("data-step");
const press = (name: string) => userEvent.click(within(wizard()).getByRole("button", { name }));

async function toStep(target: string) {
  while (step() !== target) {
    if (step() === "project" && picker.mock.calls.length === 0) {
      picker.mockResolvedValue("C:\\Users\\dev\\work\\site");
      await press("Ordner auswählen");
      await within(wizard()).findByText("C:\\Users\\dev\\work\\site");
    }
    await press("Weiter");
  }
}

it("walks the six steps forward and back", async () => {
  render(<SetupWizard />);
  expect(step()).toBe("welcome");
  expect(within(wizard()).queryByRole("button", { name: "Zurück" })).toBeNull();
  await press("Weiter");
  expect(step()).toBe("provider");
  await press("Zurück");
  expect(step()).toBe("welcome");
  await toStep("done");
  expect(within(wizard()).getByRole("button", { name: "Fertig" })).toBeInTheDocument();
  expect(within(wizard()).getByText("Velmora ist bereit.")).toBeInTheDocument();
});

it("does not leave the project step without a folder, and keeps a folder when the pick is cancelled", async () => {
  render(<SetupWizard />);
  await toStep("project");
  await press("Weiter");
  await press("Weiter");
  expect(toast.error).toHaveBeenCalledTimes(2);
  expect(toast.error).toHaveBeenCalledWith("Bitte wähle einen Projektordner aus.");
  expect(step()).toBe("project");
  expect(within(wizard()).getByText("Noch kein Projekt gewählt")).toBeInTheDocument();
  picker.mockResolvedValueOnce("/home/dev/site/").mockResolvedValueOnce(null);
  await press("Ordner auswählen");
  await within(wizard()).findByText("/home/dev/site/");
  await press("Ordner auswählen");
  await waitFor(() => expect(picker).toHaveBeenCalledTimes(2));
  expect(within(wizard()).getByText("/home/dev/site/")).toBeInTheDocument();
});

it("skips without saving, and opens again on the step it showed", async () => {
  render(<SetupWizard />);
  await press("Weiter");
  await press("Später");
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(localStorage.getItem("velmora.desktop.setupCompleted")).toBe("true");
  expect(update).not.toHaveBeenCalled();
  act(() => sendWindowEvent(WINDOW_EVENTS.setupOpen));
  expect(step()).toBe("provider");
});

it("finishes by writing every choice where it belongs", async () => {
  const start = vi.spyOn(gateway.telegram, "start").mockResolvedValue();
  render(<SetupWizard />);
  await toStep("theme");
  await userEvent.click(within(wizard()).getByRole("button", { name: /Atelier Noir/ }));
  await userEvent.click(within(wizard()).getByRole("button", { name: /Humorous/ }));
  await press("Weiter");
  await userEvent.click(within(wizard()).getByRole("checkbox"));
  await userEvent.type(within(wizard()).getByPlaceholderText("Bot Token"), " 123:abc ");
  await userEvent.type(within(wizard()).getByPlaceholderText("Chat-ID"), " 42 ");
  await press("Weiter");
  await press("Fertig");

  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Velmora ist eingerichtet."));
  expect(localStorage.getItem("velmora.theme")).toBe("atelier-noir");
  expect(document.documentElement.dataset.theme).toBe("atelier-noir");
  expect(update).toHaveBeenCalledWith({ character: "humorous" });
  expect(changed).toEqual([{ id: "humorous" }]);
  expect(localStorage.getItem(CHARACTER_KEY)).toBe("humorous");
  expect(useProjectStore.getState().projects).toEqual([{ path: "C:\\Users\\dev\\work\\site", name: "site" }]);
  expect(start).toHaveBeenCalledWith("123:abc", "42");
  expect(useAppStore.getState().setupCompleted).toBe(true);
  expect(screen.queryByRole("dialog")).toBeNull();

  // Finishing again adds the same folder once.
  act(() => sendWindowEvent(WINDOW_EVENTS.setupOpen));
  await press("Fertig");
  await waitFor(() => expect(toast.success).toHaveBeenCalledTimes(2));
  expect(useProjectStore.getState().projects).toHaveLength(1);
});

it("does not start the bridge without a chat id, and is not saving twice on a double click", async () => {
  const start = vi.spyOn(gateway.telegram, "start").mockResolvedValue();
  const saved = deferred<ConfigInfo>();
  update.mockReturnValue(saved.promise);
  render(<SetupWizard />);
  await toStep("telegram");
  await userEvent.click(within(wizard()).getByRole("checkbox"));
  await userEvent.type(within(wizard()).getByPlaceholderText("Bot Token"), "123:abc");
  await press("Weiter");
  await userEvent.dblClick(within(wizard()).getByRole("button", { name: "Fertig" }));
  expect(within(wizard()).getByRole("button", { name: "Speichere…" })).toBeDisabled();
  await act(async () => saved.resolve({}));
  await waitFor(() => expect(useAppStore.getState().setupCompleted).toBe(true));
  expect(update).toHaveBeenCalledTimes(1);
  expect(start).not.toHaveBeenCalled();
  expect(toast.error).not.toHaveBeenCalled();
});

it("stays in the last step with the request's error when the sidecar cannot be reached", async () => {
  update.mockRejectedValue(new Error("Sidecar unreachable: http://127.0.0.1:1/config"));
  render(<SetupWizard />);
  await toStep("theme");
  await userEvent.click(within(wizard()).getByRole("button", { name: /Sepia/ }));
  await toStep("done");
  await press("Fertig");
  await waitFor(() =>
    expect(toast.error).toHaveBeenCalledWith("Sidecar unreachable: http://127.0.0.1:1/config"),
  );
  expect(step()).toBe("done");
  expect(within(wizard()).getByRole("button", { name: "Fertig" })).toBeEnabled();
  expect(localStorage.getItem("velmora.theme")).toBe("sepia");
  expect(useProjectStore.getState().projects).toEqual([]);
  expect(useAppStore.getState().setupCompleted).toBe(false);
  expect(changed).toEqual([]);
});

it("asks for the connected providers again when their step shows, keeping the newest answer", async () => {
  const first = deferred<ProviderCatalog>();
  providers.mockReturnValueOnce(first.promise).mockResolvedValue(catalog("Anthropic", "Ollama"));
  render(<SetupWizard />);
  await press("Weiter");
  await within(wizard()).findByText("Anthropic");
  await act(async () => first.resolve(catalog()));
  expect(within(wizard()).getByText("Ollama")).toBeInTheDocument();
  expect(providers).toHaveBeenCalledTimes(2);
});

it("shows the tile for no provider when the catalogue fails", async () => {
  providers.mockRejectedValue(new Error("Sidecar 500"));
  render(<SetupWizard />);
  await press("Weiter");
  await within(wizard()).findByText(/Noch kein Provider verbunden/);
});

it("preselects the configured character unless the user chose one first", async () => {
  const config = deferred<ConfigInfo>();
  configGet
    .mockReturnValueOnce(Promise.resolve({ character: "professional" }))
    .mockReturnValue(config.promise);
  render(<SetupWizard />);
  await toStep("theme");
  expect(within(wizard()).getByRole("button", { name: /Professional/ })).toHaveAttribute(
    "aria-pressed",
    "true",
  );
  await press("Später");
  act(() => sendWindowEvent(WINDOW_EVENTS.setupOpen));
  await userEvent.click(within(wizard()).getByRole("button", { name: /Neutral/ }));
  await act(async () => config.resolve({ character: "sagewren" }));
  expect(within(wizard()).getByRole("button", { name: /Neutral/ })).toHaveAttribute("aria-pressed", "true");
});

it("takes the focus and the pointer when opened over another modal dialog", async () => {
  useAppStore.setState({ setupCompleted: true, wizardOpen: false });
  render(
    <>
      <Dialog.Root open>
        <Dialog.Portal>
          <Dialog.Content aria-describedby={undefined}>
            <Dialog.Title>Settings</Dialog.Title>
            <button type="button" onClick={() => sendWindowEvent(WINDOW_EVENTS.setupOpen)}>
              Wizard öffnen
            </button>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      <SetupWizard />
    </>,
  );
  await userEvent.click(screen.getByRole("button", { name: "Wizard öffnen" }));
  await waitFor(() => expect(wizard()).toContainElement(document.activeElement as HTMLElement));
  // user-event refuses to press an element under "pointer-events: none".
  await press("Weiter");
  expect(step()).toBe("provider");
  await userEvent.keyboard("{Escape}");
  expect(wizard()).toBeInTheDocument();
  // The settings dialog stays open beneath it.
  expect(screen.getByRole("heading", { name: "Settings", hidden: true })).toBeInTheDocument();
});
