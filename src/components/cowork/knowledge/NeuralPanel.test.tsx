import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { gateway, type ConfigInfo, type KnowledgeEntry } from "../../../lib/gateway";
import { WINDOW_EVENTS } from "../../../lib/windowEvents";
import { entryLine } from "./knowledgeEntries";
import { NeuralPanel } from "./NeuralPanel";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const entry = (fields: Partial<KnowledgeEntry>): KnowledgeEntry => ({
  id: "k",
  text: "t",
  type: "decision",
  created: 0,
  ...fields,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

let list: ReturnType<typeof vi.spyOn>;
let prompt: ReturnType<typeof vi.spyOn>;
let config: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  list = vi.spyOn(gateway.knowledge, "list").mockResolvedValue([]);
  prompt = vi.spyOn(gateway.knowledge, "systemPrompt").mockResolvedValue("");
  config = vi.spyOn(gateway.config, "get").mockResolvedValue({});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.mocked(toast.success).mockReset();
  vi.mocked(toast.error).mockReset();
});

const entryTexts = () =>
  within(screen.getByRole("list", { name: "Wissenseinträge" }))
    .getAllByRole("listitem")
    .map((item) => item.querySelector("p")?.textContent);

it.each([
  ["seen once, no state, no time", entry({ count: 1 }), "decision"],
  ["seen three times", entry({ count: 3 }), "decision · 3×"],
  ["a done to-do with its kind", entry({ type: "todo", kind: "task", done: true }), "todo · task · erledigt"],
  ["an open to-do", entry({ type: "todo", done: false }), "todo · offen"],
])("describes an entry %s", (_, value, line) => {
  expect(entryLine(value)).toBe(line);
});

it("adds the local creation time when there is one", () => {
  const created = Date.UTC(2025, 0, 2, 3, 4);
  expect(entryLine(entry({ created }))).toBe(`decision · ${new Date(created).toLocaleString()}`);
});

it("shows the character, the counts in order of first occurrence, the entries and the prompt", async () => {
  list.mockResolvedValue([
    entry({ id: "1", text: "Use SQLite", type: "preference" }),
    entry({ id: "2", text: "Ship", type: "todo" }),
    entry({ id: "3", text: "Tabs", type: "preference" }),
  ]);
  prompt.mockResolvedValue("You are factual.");
  config.mockResolvedValue({ character: "neutral" });
  render(<NeuralPanel />);
  await screen.findByText("Factual, informative, no opinions");
  expect(screen.getByText("3 Einträge")).toBeInTheDocument();
  expect(screen.getByText("preference: 2").nextElementSibling).toHaveTextContent("todo: 1");
  expect(entryTexts()).toEqual(["Use SQLite", "Ship", "Tabs"]);
  expect(screen.getByLabelText("System-Prompt")).toHaveTextContent("You are factual.");

  const opened = vi.fn();
  window.addEventListener(WINDOW_EVENTS.characterOpen, opened);
  await userEvent.click(screen.getByRole("button", { name: "Charakter wechseln" }));
  window.removeEventListener(WINDOW_EVENTS.characterOpen, opened);
  expect(opened).toHaveBeenCalledTimes(1);
});

it("shows Standard for an unknown character and the empty texts without entries or prompt", async () => {
  config.mockResolvedValue({ character: "pirate" });
  render(<NeuralPanel />);
  await screen.findByText("Precise, structured, proactive");
  expect(screen.getByText("Noch keine Einträge vorhanden.")).toBeInTheDocument();
  expect(screen.getByText("Noch keine Vorschau geladen.")).toBeInTheDocument();
});

it("keeps the entries when only another part of a refresh fails", async () => {
  list.mockResolvedValue([entry({ id: "1", text: "Kept" })]);
  render(<NeuralPanel />);
  await screen.findByText("Kept");
  list.mockRejectedValue(new Error("Sidecar 500"));
  prompt.mockResolvedValue("Fresh prompt");
  await userEvent.click(screen.getByRole("button", { name: "Neu laden" }));
  await screen.findByText("Fresh prompt");
  expect(screen.queryByText("Noch keine Einträge vorhanden.")).toBeNull();
  expect(entryTexts()).toEqual(["Kept"]);
});

it("stores only the newest of overlapping refreshes", async () => {
  const slow = deferred<KnowledgeEntry[]>();
  list.mockReturnValueOnce(slow.promise).mockResolvedValue([entry({ id: "new", text: "Newer" })]);
  render(<NeuralPanel />);
  await userEvent.click(screen.getByRole("button", { name: "Neu laden" }));
  await screen.findByText("Newer");
  await act(async () => slow.resolve([entry({ id: "old", text: "Older" })]));
  expect(entryTexts()).toEqual(["Newer"]);
});

it("remembers the trimmed text once with the chosen type, empties the field and refreshes", async () => {
  const saved = deferred<void>();
  const remember = vi.spyOn(gateway.knowledge, "remember").mockReturnValue(saved.promise);
  render(<NeuralPanel />);
  await waitFor(() => expect(list).toHaveBeenCalledTimes(1));
  const button = screen.getByRole("button", { name: "Eintrag speichern" });
  await userEvent.click(button);
  expect(remember).not.toHaveBeenCalled();

  await userEvent.selectOptions(screen.getByRole("combobox", { name: "Typ" }), "Präferenz");
  const field = screen.getByPlaceholderText("Was soll Velmora langfristig behalten?");
  await userEvent.type(field, "  Tabs over spaces  ");
  await userEvent.dblClick(button);
  await act(async () => saved.resolve());
  expect(remember).toHaveBeenCalledTimes(1);
  expect(remember).toHaveBeenCalledWith("Tabs over spaces", "preference");
  expect(field).toHaveValue("");
  expect(screen.getByRole("combobox", { name: "Typ" })).toHaveValue("preference");
  await waitFor(() => expect(list).toHaveBeenCalledTimes(2));
});

it("keeps the text when remembering fails", async () => {
  vi.spyOn(gateway.knowledge, "remember").mockRejectedValue(new Error("Sidecar 400"));
  render(<NeuralPanel />);
  const field = screen.getByPlaceholderText("Was soll Velmora langfristig behalten?");
  await userEvent.type(field, "Keep me");
  await userEvent.click(screen.getByRole("button", { name: "Eintrag speichern" }));
  await waitFor(() => expect(gateway.knowledge.remember).toHaveBeenCalled());
  expect(field).toHaveValue("Keep me");
});

it.each([
  ["the sidecar's message", "Eintrag vergessen: Old", "success", "Eintrag vergessen: Old", 2],
  ["no message", "", "success", "Eintrag entfernt.", 2],
  ["no match", "Kein passender Eintrag gefunden.", "error", "Kein passender Eintrag gefunden.", 1],
] as const)("forgets with %s", async (_, answer, kind, shown, lists) => {
  list.mockResolvedValue([entry({ id: "decision:Old", text: "Old" })]);
  const forget = vi.spyOn(gateway.knowledge, "forget").mockResolvedValue(answer);
  render(<NeuralPanel />);
  await userEvent.click(await screen.findByRole("button", { name: "Vergessen" }));
  await waitFor(() => expect(toast[kind]).toHaveBeenCalledWith(shown));
  expect(forget).toHaveBeenCalledWith({ id: "decision:Old", text: "Old" });
  await waitFor(() => expect(list).toHaveBeenCalledTimes(lists));
});

it("shows nothing when the forget request fails", async () => {
  list.mockResolvedValue([entry({ id: "1", text: "Old" })]);
  vi.spyOn(gateway.knowledge, "forget").mockRejectedValue(new Error("Sidecar unreachable"));
  render(<NeuralPanel />);
  await userEvent.click(await screen.findByRole("button", { name: "Vergessen" }));
  await waitFor(() => expect(gateway.knowledge.forget).toHaveBeenCalled());
  expect(toast.success).not.toHaveBeenCalled();
  expect(toast.error).not.toHaveBeenCalled();
  expect(entryTexts()).toEqual(["Old"]);
});

it("takes a configuration without a character as Standard", async () => {
  config.mockResolvedValueOnce({ character: "humorous" } as ConfigInfo).mockResolvedValue({});
  render(<NeuralPanel />);
  await screen.findByText("Casual, witty, sprinkles in jokes");
  await userEvent.click(screen.getByRole("button", { name: "Neu laden" }));
  await screen.findByText("Precise, structured, proactive");
});
