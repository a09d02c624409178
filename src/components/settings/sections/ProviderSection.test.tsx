import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { fakeSidecar } from "../../../test/fakeSidecar";
import { ProviderSection } from "./ProviderSection";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

const card = (name: string) => screen.getByText(name).closest("li") as HTMLElement;
const keyField = () => screen.getByLabelText("API Key") as HTMLInputElement;
const baseField = () => screen.getByLabelText("Base URL") as HTMLInputElement;

function open(name: string) {
  fireEvent.click(within(card(name)).getByRole("button", { name: "Konfigurieren" }));
  return screen.getByRole("dialog", { name: `Configure ${name}` });
}

const catalog = {
  all: [
    { id: "openai", name: "OpenAI / kompatibel", models: { a: { id: "a" }, b: { id: "b" } } },
    { id: "elsewhere", name: "Not a row", models: { z: {} } },
  ],
  connected: ["openai"],
};

it("after a failed first load, saves from the fresh configuration and keeps the others' entries", async () => {
  let configReads = 0;
  const stored = {
    provider: {
      openai: { options: { baseURL: "http://127.0.0.1:5/v1" } },
      anthropic: { options: { apiKey: "••••••••AAAA" } },
    },
  };
  const sidecar = fakeSidecar({
    "GET /config": () => (configReads++ === 0 ? { status: 500 } : { body: stored }),
    "GET /provider": { body: catalog },
    "PATCH /config": { body: {} },
  });
  render(<ProviderSection />);
  await screen.findByText("OpenAI / kompatibel");
  expect(within(card("OpenAI / kompatibel")).queryByText("Verbunden")).toBeNull();
  expect(screen.getAllByText("Noch keine Modelle geladen")).toHaveLength(6);
  expect(screen.queryByText("Not a row")).toBeNull();

  open("OpenAI / kompatibel");
  expect(keyField().value).toBe("");
  expect(baseField().value).toBe("https://api.openai.com/v1");
  fireEvent.change(keyField(), { target: { value: "  sk-typed  " } });
  fireEvent.click(screen.getByRole("button", { name: "Speichern" }));

  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("OpenAI / kompatibel gespeichert"));
  const patch = sidecar.sent.find((request) => request.method === "PATCH");
  expect(patch?.body).toEqual({
    provider: {
      openai: { options: { apiKey: "sk-typed", baseURL: "http://127.0.0.1:5/v1" } },
      anthropic: { options: { apiKey: "••••••••AAAA" } },
    },
  });
  expect(screen.queryByRole("dialog", { name: /Configure/ })).toBeNull();
  await waitFor(() => expect(within(card("OpenAI / kompatibel")).getByText("Verbunden")).toBeInTheDocument());
  expect(within(card("OpenAI / kompatibel")).getByText("2 Modelle sichtbar")).toBeInTheDocument();
  expect(within(card("Anthropic")).getByText("Verbunden")).toBeInTheDocument();
});

it("a failed save shows its error and keeps the dialog open with what was typed", async () => {
  fakeSidecar({
    "GET /config": { body: {} },
    "GET /provider": { body: catalog },
    "PATCH /config": { status: 400 },
  });
  render(<ProviderSection />);
  const dialog = await screen.findByText("Mistral").then(() => open("Mistral"));
  fireEvent.change(keyField(), { target: { value: "mistral-key" } });
  fireEvent.click(within(dialog).getByRole("button", { name: "Speichern" }));

  await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Sidecar 400: Bad Request for /config"));
  expect(toast.success).not.toHaveBeenCalled();
  expect(screen.getByRole("dialog", { name: "Configure Mistral" })).toBeInTheDocument();
  expect(keyField().value).toBe("mistral-key");
  expect(within(dialog).getByRole("button", { name: "Speichern" })).toBeEnabled();
});

it("a stored key stays masked until the field was emptied", async () => {
  fakeSidecar({
    "GET /config": { body: { provider: { deepseek: { options: { apiKey: "••••••••DDDD" } } } } },
    "GET /provider": { body: { all: [] } },
  });
  render(<ProviderSection />);
  await screen.findByText("DeepSeek");
  expect(within(card("DeepSeek")).getByText("Verbunden")).toBeInTheDocument();
  open("DeepSeek");
  expect(keyField().value).toBe("••••••••DDDD");
  fireEvent.click(screen.getByRole("button", { name: "Show key" }));
  expect(keyField().type).toBe("password");
  fireEvent.change(keyField(), { target: { value: "" } });
  fireEvent.change(keyField(), { target: { value: "sk-new" } });
  fireEvent.click(screen.getByRole("button", { name: "Show key" }));
  expect(keyField().type).toBe("text");
});
