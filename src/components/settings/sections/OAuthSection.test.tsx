import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { invoke } from "../../../lib/native/core";
import { fakeSidecar } from "../../../test/fakeSidecar";
import { OAuthSection } from "./OAuthSection";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }) }));
vi.mock("../../../lib/native/core", async (original) => ({
  ...(await original<typeof import("../../../lib/native/core")>()),
  invoke: vi.fn(),
}));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

const methods = {
  mistral: [
    { type: "api", label: "API key" },
    {
      type: "oauth",
      label: "Browser sign-in",
      prompts: [
        {
          type: "select",
          key: "plan",
          message: "Plan?",
          options: [
            { label: "Privat", value: "personal", hint: "not shown" },
            { label: "Team", value: "team" },
          ],
        },
      ],
    },
  ],
  openai: [
    { type: "api", label: "API key" },
    { type: "oauth", label: "Device sign-in" },
  ],
  // Connected, but without a model: the catalogue leaves it out.
  groq: [{ type: "oauth", label: "Groq sign-in" }],
};
const catalog = {
  all: [
    { id: "mistral", name: "Mistral", models: { m: { id: "m" } } },
    { id: "openai", name: "OpenAI", models: { a: { id: "a" } } },
    { id: "groq", name: "Groq", models: {} },
  ],
  connected: ["openai", "groq"],
};

function sidecarWith(routes: Parameters<typeof fakeSidecar>[0]) {
  return fakeSidecar({
    "GET /provider/auth": { body: methods },
    "GET /provider": { body: catalog },
    ...routes,
  });
}

const card = (marker: string) => document.querySelector(`[data-oauth="${marker}"]`) as HTMLElement;
const connect = (marker: string) =>
  fireEvent.click(within(card(marker)).getByRole("button", { name: "Verbinden" }));

it("lists one card per OAuth method with its position; connected means in the catalogue", async () => {
  sidecarWith({});
  render(<OAuthSection />);
  expect(screen.getByText("Lade OAuth-Methoden…")).toBeInTheDocument();
  await screen.findByText("Browser sign-in");
  expect(
    [...document.querySelectorAll("[data-oauth]")].map((item) => item.getAttribute("data-oauth")),
  ).toEqual(["mistral-1", "openai-1", "groq-0"]);
  expect(within(card("mistral-1")).getByText("Noch nicht verbunden.")).toBeInTheDocument();
  expect(within(card("openai-1")).getByText("Bereits verbunden.")).toBeInTheDocument();
  expect(within(card("groq-0")).getByText("Noch nicht verbunden.")).toBeInTheDocument();
});

it("a code sign-in asks the prompts, opens the URL, sends the code and reloads", async () => {
  const sidecar = sidecarWith({
    "POST /provider/mistral/oauth/authorize": {
      body: { url: "https://auth.example/authorize?x=1", method: "code", instructions: "Kopiere den Code." },
    },
    "POST /provider/mistral/oauth/callback": { body: true },
  });
  const prompt = vi
    .spyOn(window, "prompt")
    .mockReturnValueOnce("something else")
    .mockReturnValueOnce("the-code");
  render(<OAuthSection />);
  await screen.findByText("Browser sign-in");
  connect("mistral-1");
  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("mistral verbunden."));
  expect(prompt.mock.calls).toEqual([
    ["Plan?\npersonal: Privat\nteam: Team", "personal"],
    ["Kopiere den Code.\n\nAuthorization Code einfügen:", ""],
  ]);
  expect(invoke).toHaveBeenCalledWith("plugin:opener|open_url", {
    url: "https://auth.example/authorize?x=1",
  });
  const sent = sidecar.sent.filter((request) => request.method === "POST");
  expect(sent.map((request) => request.body)).toEqual([
    { method: 1, inputs: { plan: "something else" } },
    { method: 1, code: "the-code" },
  ]);
  await waitFor(() =>
    expect(sidecar.requests().filter((request) => request === "GET /provider/auth")).toHaveLength(2),
  );
});

it.each([
  ["Cancel on the first prompt", [null], undefined, 0],
  ["an answer without a URL", ["team"], { method: "code", instructions: "" }, 1],
  [
    "OK on an empty code",
    ["team", ""],
    { url: "https://auth.example/", method: "code", instructions: "" },
    1,
  ],
])("%s ends the sign-in without a completion", async (_, answers, started, starts) => {
  const sidecar = sidecarWith({ "POST /provider/mistral/oauth/authorize": { body: started ?? {} } });
  const prompt = vi.spyOn(window, "prompt");
  for (const answer of answers) prompt.mockReturnValueOnce(answer);
  render(<OAuthSection />);
  await screen.findByText("Browser sign-in");
  connect("mistral-1");
  await waitFor(() => expect(prompt).toHaveBeenCalledTimes(answers.length));
  await waitFor(() =>
    expect(within(card("mistral-1")).getByRole("button", { name: "Verbinden" })).toBeEnabled(),
  );
  expect(sidecar.requests().filter((request) => request.endsWith("/authorize"))).toHaveLength(starts);
  expect(sidecar.requests().some((request) => request.endsWith("/callback"))).toBe(false);
  expect(toast.success).not.toHaveBeenCalled();
  expect(toast.error).not.toHaveBeenCalled();
  if (started && !("url" in started)) {
    expect(toast).toHaveBeenCalledWith("mistral verwendet keine externe OAuth-URL.");
    expect(invoke).not.toHaveBeenCalled();
  } else {
    expect(toast).not.toHaveBeenCalled();
  }
});

it("an auto sign-in without prompts confirms, completes without a code and shows a refusal's message", async () => {
  const sidecar = sidecarWith({
    "POST /provider/openai/oauth/authorize": {
      body: { url: "https://a/", method: "auto", instructions: "Im Browser." },
    },
    "POST /provider/openai/oauth/callback": { status: 400 },
  });
  const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
  render(<OAuthSection />);
  await screen.findByText("Device sign-in");
  connect("openai-1");
  await waitFor(() =>
    expect(toast.error).toHaveBeenCalledWith("Sidecar 400: Bad Request for /provider/openai/oauth/callback"),
  );
  expect(confirm).toHaveBeenCalledWith(
    "Im Browser.\n\nSobald du den Flow abgeschlossen hast, mit OK fortfahren.",
  );
  expect(sidecar.sent.filter((request) => request.method === "POST").map((request) => request.body)).toEqual([
    { method: 1, inputs: {} },
    { method: 1 },
  ]);
  expect(toast.success).not.toHaveBeenCalled();
});

it("the import shows the command's own error text, and on success reloads", async () => {
  const sidecar = sidecarWith({});
  vi.mocked(invoke).mockRejectedValueOnce("Keine Claude-Credentials gefunden in: a, b, c, d, e");
  render(<OAuthSection />);
  await screen.findByText("Browser sign-in");
  fireEvent.click(screen.getByRole("button", { name: "Importieren" }));
  await waitFor(() =>
    expect(toast.error).toHaveBeenCalledWith("Keine Claude-Credentials gefunden in: a, b, c, d, e"),
  );
  expect(invoke).toHaveBeenCalledWith("import_claude_credentials");

  vi.mocked(invoke).mockResolvedValueOnce({ imported: true });
  fireEvent.click(screen.getByRole("button", { name: "Importieren" }));
  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Claude-Credentials importiert."));
  await waitFor(() =>
    expect(sidecar.requests().filter((request) => request === "GET /provider")).toHaveLength(2),
  );
});

it("the import waits for its reload and shows a failed one", async () => {
  let loads = 0;
  fakeSidecar({
    "GET /provider/auth": () => (++loads === 1 ? { body: methods } : { status: 500 }),
    "GET /provider": { body: catalog },
  });
  render(<OAuthSection />);
  await screen.findByText("Browser sign-in");
  vi.mocked(invoke).mockResolvedValueOnce({ imported: true });
  fireEvent.click(screen.getByRole("button", { name: "Importieren" }));
  await waitFor(() =>
    expect(toast.error).toHaveBeenCalledWith("Sidecar 500: Internal Server Error for /provider/auth"),
  );
  expect(toast.success).toHaveBeenCalledWith("Claude-Credentials importiert.");
  expect(screen.getByRole("button", { name: "Importieren" })).toBeEnabled();
});

it("a failed load shows that no flows are reported", async () => {
  fakeSidecar({ "GET /provider/auth": { status: 500 }, "GET /provider": { body: catalog } });
  render(<OAuthSection />);
  await screen.findByText("Für die aktuell geladenen Provider meldet das Backend keine OAuth-Flows.");
  expect(toast.error).not.toHaveBeenCalled();
});
