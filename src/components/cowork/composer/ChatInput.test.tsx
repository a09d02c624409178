import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { Mock, MockInstance } from "vitest";
import { gateway, type Attachment, type ProviderCatalog } from "../../../lib/gateway";
import { useChatRuntime } from "../../../lib/store";
import type { SendOutcome } from "../../../lib/thread/sender";
import { fakeSidecar } from "../../../test/fakeSidecar";
import { ChatInput, type ChatChoice } from "./ChatInput";
import { RETRY_FIRST_MS } from "./useCatalog";

const CATALOG: ProviderCatalog = {
  providers: [
    { id: "openai", name: "OpenAI", connected: true, models: [{ id: "gpt-a", name: "GPT A", variants: [] }] },
    {
      id: "mistral",
      name: "Mistral",
      connected: false,
      models: [
        { id: "large", name: "Large", variants: [] },
        { id: "small", name: "Small", variants: [] },
      ],
    },
  ],
  defaults: { openai: "gpt-a", mistral: "small" },
};

type Send = (text: string, attachments: Attachment[], choice: ChatChoice) => Promise<SendOutcome | void>;

let onSend: Mock<Send>;
let onAbort: Mock<() => void>;
let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  onSend = vi.fn<Send>().mockResolvedValue("done");
  onAbort = vi.fn();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(gateway.provider, "catalog").mockResolvedValue(CATALOG);
  useChatRuntime.setState({
    mode: "build",
    provider: "openai",
    model: "gpt-a",
    available: ["plan", "build"],
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const input = () => screen.getByPlaceholderText(/^Message Velmora/) as HTMLTextAreaElement;
const menu = () => screen.queryByRole("listbox");
const menuEntries = () =>
  [...(menu()?.querySelectorAll("[role=option]") ?? [])].map(
    (entry) => entry.querySelector(".font-mono")?.textContent,
  );
const highlighted = () => menu()?.querySelector("[aria-selected=true] .font-mono")?.textContent;
const choice = { mode: "build", provider: "openai", model: "gpt-a" };

async function composer(props: { sending?: boolean } = {}) {
  const view = render(<ChatInput onSend={onSend} onAbort={onAbort} sending={props.sending ?? false} />);
  await screen.findByRole("option", { name: "OpenAI" });
  return view;
}

function typeIn(text: string) {
  input().focus();
  fireEvent.change(input(), { target: { value: text } });
}

const key = (name: string, init: KeyboardEventInit = {}) =>
  act(async () => {
    fireEvent.keyDown(document.activeElement ?? window, { key: name, ...init });
  });

const file = (parts: BlobPart[], name: string, type: string) => new File(parts, name, { type });

async function attach(...files: File[]) {
  await act(async () => {
    fireEvent.change(document.querySelector("input[type=file]")!, { target: { files } });
  });
}

describe("keys", () => {
  it("send the trimmed input on Enter, and Shift+Enter does not", async () => {
    await composer();
    typeIn("  hello  ");
    await key("Enter", { shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    await key("Enter");
    expect(onSend).toHaveBeenCalledWith("hello", [], choice);
    expect(input().value).toBe("");
  });

  it("send nothing for blank input, with the Send button disabled", async () => {
    await composer();
    typeIn("   ");
    expect(screen.getByTitle("Send (Enter)")).toBeDisabled();
    await key("Enter");
    expect(onSend).not.toHaveBeenCalled();
  });

  it("do not send on the Enter that ends an input method's composition", async () => {
    await composer();
    typeIn("日本");
    await key("Enter", { isComposing: true } as KeyboardEventInit);
    await key("Enter", { keyCode: 229 });
    expect(onSend).not.toHaveBeenCalled();
  });

  it("show Stop while sending, with the input disabled", async () => {
    await composer({ sending: true });
    expect(input()).toBeDisabled();
    fireEvent.click(screen.getByTitle("Stop"));
    expect(onAbort).toHaveBeenCalled();
    expect(screen.getByTitle("Attach file")).toBeDisabled();
  });
});

describe("slash menu", () => {
  it("offers fifteen commands without the mode auto, sixteen with it", async () => {
    await composer();
    typeIn("/");
    expect(menuEntries()).toHaveLength(15);
    expect(menuEntries()).not.toContain("/auto");
    act(() => useChatRuntime.getState().setAvailable(["plan", "build", "auto"]));
    expect(menuEntries()).toHaveLength(16);
    typeIn("/he");
    expect(menuEntries()).toEqual(["/help"]);
  });

  it("moves the highlight within its bounds and chooses with Enter", async () => {
    await composer();
    typeIn("/b");
    expect(menuEntries()).toEqual(["/build", "/backup"]);
    expect(highlighted()).toBe("/build");
    await key("ArrowUp");
    expect(highlighted()).toBe("/build");
    await key("ArrowDown");
    await key("ArrowDown");
    expect(highlighted()).toBe("/backup");
    typeIn("/ba");
    expect(highlighted()).toBe("/backup");
    await key("Enter");
    expect(onSend).toHaveBeenCalledWith(
      expect.stringMatching(/^Check the status of all backups/),
      [],
      choice,
    );
    expect(menu()).toBeNull();
    expect(input().value).toBe("");
  });

  it("takes no key while the focus is outside the composer", async () => {
    await composer();
    typeIn("/b");
    const outside = document.body.appendChild(document.createElement("button"));
    outside.focus();
    await key("ArrowDown");
    await key("Enter");
    expect(highlighted()).toBe("/build");
    expect(useChatRuntime.getState().mode).toBe("build");
    expect(onSend).not.toHaveBeenCalled();
    outside.remove();
  });

  it("lets Enter through when nothing matches, and Escape closes it until the input changes", async () => {
    await composer();
    typeIn("/usr/local/bin is the path");
    expect(menu()).toBeNull();
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    act(() => void input().dispatchEvent(enter));
    expect(enter.defaultPrevented).toBe(false);
    expect(onSend).not.toHaveBeenCalled();
    await key("Escape");
    await key("Enter");
    expect(onSend).toHaveBeenCalledWith("/usr/local/bin is the path", [], choice);
    typeIn("/p");
    expect(menuEntries()).toEqual(["/plan"]);
    await key("Escape");
    expect(menu()).toBeNull();
  });

  it("switches modes, inserts /new and sends a command without the attachments", async () => {
    await composer();
    typeIn("/plan");
    await key("Enter");
    expect(useChatRuntime.getState().mode).toBe("plan");
    expect(onSend).not.toHaveBeenCalled();

    typeIn("/new");
    fireEvent.click(menu()!.querySelector("[role=option]")!);
    expect(input().value).toBe("I'd like to start a new session. What should we focus on?");
    expect(onSend).not.toHaveBeenCalled();

    await attach(file(["notes"], "notes.txt", "text/plain"));
    await screen.findByText("notes.txt");
    typeIn("/help");
    await key("Enter");
    expect(onSend).toHaveBeenCalledWith(
      "List all available slash commands, your capabilities and example prompts.",
      [],
      { ...choice, mode: "plan" },
    );
    expect(screen.queryByText("notes.txt")).toBeNull();
  });
});

describe("provider and model", () => {
  it("list the catalogue and store a pick with its default model", async () => {
    await composer();
    const providers = screen.getByTitle("Select provider") as HTMLSelectElement;
    expect([...providers.options].map((option) => option.textContent)).toEqual([
      "Select provider",
      "OpenAI",
      "Mistral (offline)",
    ]);
    fireEvent.change(providers, { target: { value: "mistral" } });
    expect(useChatRuntime.getState()).toMatchObject({ provider: "mistral", model: "small" });
    const models = screen.getByTitle("Select model") as HTMLSelectElement;
    expect(models.value).toBe("small");
    fireEvent.change(models, { target: { value: "large" } });
    expect(useChatRuntime.getState()).toMatchObject({ provider: "mistral", model: "large" });
    expect(localStorage.getItem("velmora.chat.model")).toBe("large");
  });

  it("replace a stored model the catalogue no longer offers", async () => {
    useChatRuntime.setState({ provider: "openai", model: "retired" });
    await composer();
    await waitFor(() =>
      expect(useChatRuntime.getState()).toMatchObject({ provider: "openai", model: "gpt-a" }),
    );
  });

  it("offer what a provider serves once its settings are saved", async () => {
    fakeSidecar({ "PATCH /config": { body: {} } });
    await composer();
    vi.mocked(gateway.provider.catalog).mockResolvedValue({
      ...CATALOG,
      providers: CATALOG.providers.map((item) =>
        item.id === "openai"
          ? { ...item, models: [{ id: "local-7b", name: "Local 7B", variants: [] }] }
          : item,
      ),
    });
    // Another setting leaves the lists as they are.
    await act(() => gateway.config.update({ character: "neutral" }));
    expect(screen.queryByRole("option", { name: "Local 7B" })).toBeNull();
    await act(() =>
      gateway.config.update({ provider: { openai: { options: { baseURL: "http://127.0.0.1:9/v1" } } } }),
    );
    await screen.findByRole("option", { name: "Local 7B" });
    expect(screen.queryByRole("option", { name: "GPT A" })).toBeNull();
  });

  it("stay empty and disabled when the catalogue fails", async () => {
    vi.mocked(gateway.provider.catalog).mockRejectedValue(new Error("Sidecar unreachable"));
    useChatRuntime.setState({ provider: "", model: "" });
    render(<ChatInput onSend={onSend} onAbort={onAbort} sending={false} />);
    expect(screen.getByRole("option", { name: "Loading providers…" })).toBeInTheDocument();
    await screen.findByRole("option", { name: "Select provider" });
    expect(screen.getByTitle("Select provider")).toBeDisabled();
    expect(screen.getByTitle("Select model")).toBeDisabled();
    expect(screen.getByRole("option", { name: "Choose provider first" })).toBeInTheDocument();
    typeIn("still works");
    await key("Enter");
    expect(onSend).toHaveBeenCalledWith("still works", [], { mode: "build", provider: "", model: "" });
  });

  it("ask again while a connected provider listed no models, and again after a failure", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const catalog = vi.mocked(gateway.provider.catalog);
      catalog.mockReset();
      catalog
        .mockResolvedValueOnce({ providers: [], defaults: {}, unlisted: ["openai"] })
        .mockRejectedValueOnce(new Error("Sidecar unreachable"))
        .mockResolvedValue(CATALOG);
      render(<ChatInput onSend={onSend} onAbort={onAbort} sending={false} />);
      await screen.findByRole("option", { name: "Select provider" });
      expect(screen.getByTitle("Select model")).toBeDisabled();
      await act(() => vi.advanceTimersByTimeAsync(RETRY_FIRST_MS));
      expect(catalog).toHaveBeenCalledTimes(2);
      // After the failure the wait doubles.
      await act(() => vi.advanceTimersByTimeAsync(RETRY_FIRST_MS));
      expect(catalog).toHaveBeenCalledTimes(2);
      await act(() => vi.advanceTimersByTimeAsync(RETRY_FIRST_MS));
      expect(catalog).toHaveBeenCalledTimes(3);
      await screen.findByRole("option", { name: "OpenAI" });
      expect(screen.getByTitle("Select model")).toBeEnabled();
      // A whole catalogue is not asked for again.
      await act(() => vi.advanceTimersByTimeAsync(10 * RETRY_FIRST_MS));
      expect(catalog).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("offer one button per mode the sidecar offers", async () => {
    await composer();
    expect(screen.queryByTitle("Switch to auto mode")).toBeNull();
    fireEvent.click(screen.getByTitle("Switch to plan mode"));
    expect(useChatRuntime.getState().mode).toBe("plan");
    expect(screen.getByTitle("Switch to plan mode")).toHaveAttribute("aria-pressed", "true");
  });

  it("show the input's length", async () => {
    await composer();
    typeIn("x".repeat(1234));
    expect(screen.getByText("1,234 chars")).toBeInTheDocument();
  });
});

describe("attachments", () => {
  const sized = (source: File, size: number) => Object.defineProperty(source, "size", { value: size });

  it("are read by kind: images and files that are not text as data URLs, text as text", async () => {
    await composer();
    await attach(
      file([new Uint8Array([137, 80, 78, 71])], "dot.png", "image/png"),
      file(["# Title"], "readme.md", ""),
      file(["%PDF-1.4 plain"], "paper.pdf", "application/pdf"),
      file([new Uint8Array([80, 75, 3, 4, 0, 0])], "bundle.zip", "application/zip"),
      file([new Uint8Array([0xff, 0xfe, 0x41])], "blob.bin", ""),
      file([""], "empty.txt", "text/plain"),
      file([""], "empty.png", "image/png"),
    );
    await waitFor(() =>
      expect(document.querySelectorAll("[data-component=attachment-chip]")).toHaveLength(6),
    );
    typeIn("see");
    await key("Enter");
    const sent = [...onSend.mock.calls[0][1]].sort((a, b) => (a.name < b.name ? -1 : 1));
    expect(
      sent.map((item: { name: string; type: string; mimeType: string; data: string }) => [
        item.name,
        item.type,
        item.mimeType,
        item.data,
      ]),
    ).toEqual([
      ["blob.bin", "file", "application/octet-stream", "data:application/octet-stream;base64,//5B"],
      ["bundle.zip", "file", "application/zip", "data:application/zip;base64,UEsDBAAA"],
      ["dot.png", "image", "image/png", "data:image/png;base64,iVBORw=="],
      ["empty.png", "image", "image/png", "data:image/png;base64,"],
      ["paper.pdf", "file", "application/pdf", `data:application/pdf;base64,${btoa("%PDF-1.4 plain")}`],
      ["readme.md", "file", "", "# Title"],
    ]);
  });

  it("refuse files over 20 MiB and warn about large text", async () => {
    await composer();
    await attach(
      sized(file(["a"], "exact.txt", "text/plain"), 20_971_520),
      sized(file(["b"], "over.txt", "text/plain"), 20_971_521),
    );
    await screen.findByText("exact.txt");
    expect(screen.queryByText("over.txt")).toBeNull();
    expect(warn).toHaveBeenCalledWith("[ChatInput] over.txt too large (max 20 MB) — skipped");
    expect(warn).toHaveBeenCalledWith("[ChatInput] exact.txt is 20480 KB — many tokens");
  });

  it("can be sent alone, and are removed by their chip", async () => {
    await composer();
    await attach(file(["one"], "one.txt", "text/plain"), file(["two"], "two.txt", "text/plain"));
    await screen.findByText("two.txt");
    fireEvent.click(screen.getAllByTitle("Remove attachment")[0]);
    expect(screen.queryByText("one.txt")).toBeNull();
    expect(screen.getByTitle("Send (Enter)")).toBeEnabled();
    fireEvent.click(screen.getByTitle("Send (Enter)"));
    await waitFor(() => expect(onSend).toHaveBeenCalled());
    expect(onSend.mock.calls[0][0]).toBe("");
    expect(onSend.mock.calls[0][1].map((item: { name: string }) => item.name)).toEqual(["two.txt"]);
  });

  it("still being read are waited for by the send they belong to", async () => {
    const pending: (() => void)[] = [];
    const Reader = globalThis.FileReader;
    vi.stubGlobal(
      "FileReader",
      class extends Reader {
        readAsArrayBuffer(blob: Blob) {
          pending.push(() => super.readAsArrayBuffer(blob));
        }
      },
    );
    await composer();
    await attach(file(["late"], "late.txt", "text/plain"));
    typeIn("with the late file");
    await key("Enter");
    expect(onSend).not.toHaveBeenCalled();
    await act(async () => pending.shift()!());
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
    expect(onSend.mock.calls[0][0]).toBe("with the late file");
    expect(onSend.mock.calls[0][1].map((item: { name: string }) => item.name)).toEqual(["late.txt"]);
    expect(screen.queryByText("late.txt")).toBeNull();
  });

  it("come from dropping and pasting", async () => {
    await composer();
    const root = document.querySelector("[data-component=composer]")!;
    fireEvent.dragEnter(root);
    expect(screen.getByText("Drop file here")).toBeInTheDocument();
    // jsdom has no drag events; a mouse event carries where the pointer went.
    const leave = (to: Element) =>
      fireEvent(root, new MouseEvent("dragleave", { bubbles: true, relatedTarget: to }));
    leave(input());
    expect(screen.getByText("Drop file here")).toBeInTheDocument();
    leave(document.body);
    expect(screen.queryByText("Drop file here")).toBeNull();
    fireEvent.dragEnter(root);
    await act(async () => {
      fireEvent.drop(root, { dataTransfer: { files: [file(["dropped"], "dropped.txt", "text/plain")] } });
    });
    expect(screen.queryByText("Drop file here")).toBeNull();
    await screen.findByText("dropped.txt");

    await act(async () => {
      fireEvent.paste(input(), {
        clipboardData: { files: [file(["pasted"], "pasted.txt", "text/plain")], getData: () => "" },
      });
    });
    await screen.findByText("pasted.txt");
    fireEvent.paste(input(), { clipboardData: { files: [], getData: () => "x".repeat(100_001) } });
    expect(warn).toHaveBeenCalledWith("[ChatInput] Large paste: 98 KB — many tokens");
  });

  it("send nothing over the message limit, say so and keep the text and files", async () => {
    await composer();
    // Each below the limit per file, together above what one message may hold.
    const big = (name: string) => file(["x".repeat(9 * 1024 * 1024)], name, "text/plain");
    await attach(big("one.txt"), big("two.txt"));
    await screen.findByText("two.txt");
    typeIn("both");
    await key("Enter");
    expect(await screen.findByRole("alert")).toHaveTextContent(
      /zusammen 18\.0 MB, eine Nachricht darf höchstens 16\.0 MB/,
    );
    expect(onSend).not.toHaveBeenCalled();
    expect(input().value).toBe("both");
    fireEvent.click(screen.getAllByTitle("Remove attachment")[0]);
    expect(screen.queryByRole("alert")).toBeNull();
    await key("Enter");
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
    expect(onSend.mock.calls[0][1].map((item) => item.name)).toEqual(["two.txt"]);
  });

  it("come back with the text when the send fails", async () => {
    onSend.mockResolvedValue("failed");
    await composer();
    await attach(file(["keep"], "keep.txt", "text/plain"));
    await screen.findByText("keep.txt");
    typeIn("important");
    await key("Enter");
    await waitFor(() => expect(input().value).toBe("important"));
    expect(screen.getByText("keep.txt")).toBeInTheDocument();
  });
});
