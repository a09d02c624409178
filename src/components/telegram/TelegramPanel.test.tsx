import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { fakeSidecar } from "../../test/fakeSidecar";
import { TelegramPanel } from "./TelegramPanel";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

const catalog = {
  all: [
    {
      id: "openai",
      name: "OpenAI",
      models: { a: { id: "a", name: "Model A" }, b: { id: "b", name: "Model B" } },
    },
    {
      id: "mistral",
      name: "Mistral",
      models: { b: { id: "b", name: "Model B" }, m: { id: "m", name: "Model M" } },
    },
  ],
  connected: ["openai", "mistral"],
};
const TOKEN = "123456:ABC-secret";

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
const started = (sidecar: ReturnType<typeof fakeSidecar>) =>
  sidecar.sent.filter((request) => request.path === "/telegram/start").map((request) => request.body);

async function shown(status: object, routes: Parameters<typeof fakeSidecar>[0] = {}) {
  const sidecar = fakeSidecar({
    "GET /telegram/status": { body: status },
    "GET /provider": { body: catalog },
    ...routes,
  });
  render(<TelegramPanel />);
  await screen.findByText("Telegram");
  return sidecar;
}

it("the model always belongs to the chosen provider, and Automatisch sends neither", async () => {
  const sidecar = await shown(
    { running: false, chatId: "42", providerID: "openai", modelID: "b" },
    { "POST /telegram/start": { body: {} } },
  );
  expect(field("Chat-ID").value).toBe("42");
  expect(field("Modell").value).toBe("b");
  fireEvent.change(field("Provider"), { target: { value: "mistral" } });
  expect(field("Modell").value).toBe("b");
  fireEvent.change(field("Modell"), { target: { value: "" } });
  expect(field("Modell").value).toBe("b");
  fireEvent.change(field("Provider"), { target: { value: "openai" } });
  fireEvent.change(field("Modell"), { target: { value: "a" } });
  fireEvent.change(field("Provider"), { target: { value: "mistral" } });
  expect(field("Modell").value).toBe("b");
  fireEvent.change(field("Provider"), { target: { value: "" } });
  expect(field("Modell").value).toBe("");
  fireEvent.change(field("Bot Token"), { target: { value: `  ${TOKEN} ` } });
  fireEvent.click(screen.getByRole("button", { name: "Bridge starten" }));
  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Telegram-Bridge gestartet."));
  expect(started(sidecar)).toEqual([{ token: TOKEN, chatId: "42" }]);
});

it.each([
  ["a provider missing from the catalogue", { providerID: "gone", modelID: "a" }],
  ["a model without a provider", { modelID: "a" }],
])("a status with %s empties the model and starts with neither", async (_, choice) => {
  const sidecar = await shown(
    { running: false, chatId: "7", ...choice },
    { "POST /telegram/start": { body: {} } },
  );
  expect(field("Provider").value).toBe("");
  expect(field("Modell").value).toBe("");
  fireEvent.change(field("Bot Token"), { target: { value: TOKEN } });
  fireEvent.click(screen.getByRole("button", { name: "Bridge starten" }));
  await waitFor(() => expect(started(sidecar)).toEqual([{ token: TOKEN, chatId: "7" }]));
});

it("a token or chat id of spaces counts as missing for start and test", async () => {
  const sidecar = await shown({ running: false });
  fireEvent.change(field("Bot Token"), { target: { value: "   " } });
  fireEvent.change(field("Chat-ID"), { target: { value: "5" } });
  fireEvent.click(screen.getByRole("button", { name: "Bridge starten" }));
  fireEvent.click(screen.getByRole("button", { name: "Test" }));
  expect(toast.error).toHaveBeenCalledTimes(2);
  expect(toast.error).toHaveBeenCalledWith("Bot-Token und Chat-ID werden benötigt.");
  expect(sidecar.sent.filter((request) => request.method === "POST")).toEqual([]);
});

it("after a start the fields show what the sidecar reports, and a disturbed bridge says so", async () => {
  let status: object = { running: false };
  const sidecar = fakeSidecar({
    "GET /telegram/status": () => ({ body: status }),
    "GET /provider": { body: catalog },
    "POST /telegram/start": () => {
      status = {
        running: true,
        degraded: "yes",
        error: "Polling: 502",
        chatId: "99",
        providerID: "openai",
        modelID: "a",
      };
      return { body: status };
    },
    "POST /telegram/test": { body: { sent: true } },
  });
  render(<TelegramPanel />);
  await screen.findByText("Bridge gestoppt");
  expect(screen.getByText("Getrennt")).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
  fireEvent.change(field("Bot Token"), { target: { value: TOKEN } });
  fireEvent.change(field("Chat-ID"), { target: { value: " 12 " } });
  fireEvent.click(screen.getByRole("button", { name: "Bridge starten" }));
  await waitFor(() =>
    expect(toast.success).toHaveBeenCalledWith("Telegram-Bridge gestartet, aber aktuell gestört."),
  );
  expect(screen.getByText("Bridge gestört")).toBeInTheDocument();
  expect(screen.getByText("Polling: 502")).toBeInTheDocument();
  // The badge counts only a `degraded` of exactly true as disturbed.
  expect(screen.getByText("Verbunden")).toBeInTheDocument();
  expect(field("Chat-ID").value).toBe("99");
  expect(field("Provider").value).toBe("openai");
  expect(field("Modell").value).toBe("a");
  expect(field("Bot Token").value).toBe(TOKEN);
  expect(screen.getByRole("button", { name: "Neu starten" })).toBeInTheDocument();

  fireEvent.click(screen.getByRole("button", { name: "Test" }));
  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Testnachricht gesendet."));
  const test = sidecar.sent.find((request) => request.path === "/telegram/test");
  expect(test?.body).toEqual({ token: TOKEN, chatId: "99" });
});

it("stop is offered only while running, even when disturbed", async () => {
  await shown({ running: false, degraded: true });
  expect(screen.getByText("Gestört")).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
});

it("a failed stop shows the request layer's text and no success", async () => {
  await shown({ running: true, username: "velmora_bot" }, { "POST /telegram/stop": { status: 500 } });
  expect(screen.getByText("Antwortet über das echte Backend als @velmora_bot")).toBeInTheDocument();
  fireEvent.click(screen.getByRole("button", { name: "Stop" }));
  await waitFor(() =>
    expect(toast.error).toHaveBeenCalledWith("Sidecar 500: Internal Server Error for /telegram/stop"),
  );
  expect(toast.success).not.toHaveBeenCalled();
});
