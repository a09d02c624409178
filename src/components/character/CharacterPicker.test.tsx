import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { gateway, type ConfigInfo } from "../../lib/gateway";
import { sendWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { CharacterPickerRoot } from "./CharacterPickerRoot";
import { CHARACTER_KEY, CHARACTERS, getStoredCharacterID } from "./characters";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => ((resolve = done), (reject = fail)));
  return { promise, resolve, reject };
}

let changed: unknown[];
const onChanged = (event: Event) => changed.push((event as CustomEvent).detail);

beforeEach(() => {
  localStorage.clear();
  changed = [];
  window.addEventListener(WINDOW_EVENTS.characterChanged, onChanged);
});

afterEach(() => {
  window.removeEventListener(WINDOW_EVENTS.characterChanged, onChanged);
  vi.restoreAllMocks();
});

const card = (name: string) => screen.getByRole("button", { name: new RegExp(name) });
const pressed = () =>
  screen
    .getAllByRole("button", { pressed: true })
    .map((button) => CHARACTERS.find((c) => button.textContent?.includes(c.description))?.id);

async function openPicker(config: Promise<ConfigInfo>) {
  vi.spyOn(gateway.config, "get").mockReturnValue(config);
  render(<CharacterPickerRoot />);
  act(() => sendWindowEvent(WINDOW_EVENTS.characterOpen));
  await screen.findByRole("dialog", { name: "AI Character" });
}

it.each([
  [
    "a valid stored id and a valid configured one",
    "humorous",
    "professional",
    "professional",
    "professional",
  ],
  ["an unknown stored id", "scholar", undefined, "standard", "scholar"],
  ["an unknown configured id", "neutral", "scholar", "neutral", "neutral"],
])(
  "with %s shows the stored card first and then the sidecar's",
  async (_, stored, configured, shown, kept) => {
    localStorage.setItem(CHARACTER_KEY, stored);
    const config = deferred<ConfigInfo>();
    await openPicker(config.promise);
    expect(pressed()).toEqual([getStoredCharacterID()]);
    await act(async () => config.resolve({ character: configured }));
    expect(pressed()).toEqual([shown]);
    expect(localStorage.getItem(CHARACTER_KEY)).toBe(kept);
  },
);

it("stores the choice, tells the status bar and closes, even for the active card", async () => {
  localStorage.setItem(CHARACTER_KEY, "sagewren");
  await openPicker(Promise.resolve({ character: "sagewren" }));
  const update = vi.spyOn(gateway.config, "update").mockImplementation(async (patch) => patch);
  await userEvent.click(card("Sagewren"));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(update).toHaveBeenCalledWith({ character: "sagewren" });
  expect(changed).toEqual([{ id: "sagewren" }]);
});

it("stays open with the new card marked when the sidecar cannot be reached", async () => {
  await openPicker(Promise.reject(new Error("Sidecar unreachable")));
  const saved = deferred<ConfigInfo>();
  vi.spyOn(gateway.config, "update").mockReturnValue(saved.promise);
  await userEvent.click(card("Schwäbisch"));
  expect(screen.getByText("Charakter wird synchronisiert…")).toBeInTheDocument();
  await act(async () => saved.reject(new Error("Sidecar unreachable: http://127.0.0.1:1/config")));
  expect(screen.queryByText("Charakter wird synchronisiert…")).toBeNull();
  expect(screen.getByRole("dialog")).toBeInTheDocument();
  expect(pressed()).toEqual(["schwaebisch"]);
  expect(localStorage.getItem(CHARACTER_KEY)).toBe("schwaebisch");
  expect(changed).toEqual([]);
});

it("ignores a lookup that answers after the user chose, and a second press while saving", async () => {
  const config = deferred<ConfigInfo>();
  await openPicker(config.promise);
  const saved = deferred<ConfigInfo>();
  const update = vi.spyOn(gateway.config, "update").mockReturnValue(saved.promise);
  await userEvent.dblClick(card("Neutral"));
  await act(async () => config.resolve({ character: "humorous" }));
  expect(pressed()).toEqual(["neutral"]);
  expect(localStorage.getItem(CHARACTER_KEY)).toBe("neutral");
  await act(async () => saved.resolve({ character: "neutral" }));
  expect(update).toHaveBeenCalledTimes(1);
});

it("stays open on a second opening event, and closes with its button and Escape", async () => {
  await openPicker(Promise.resolve({}));
  act(() => sendWindowEvent(WINDOW_EVENTS.characterOpen));
  expect(screen.getByRole("dialog")).toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "Close character picker" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  act(() => sendWindowEvent(WINDOW_EVENTS.characterOpen));
  await screen.findByRole("dialog");
  await userEvent.keyboard("{Escape}");
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
});

it("words the Swabian character's instructions with the eight word pairs", () => {
  const swabian = CHARACTERS.find((c) => c.id === "schwaebisch")!;
  expect(swabian.systemPrompt).toContain(
    'Grammatik. "Ich habe" → "I han", "nicht" → "net", "etwas" → "ebbes", "arbeiten" → "schaffe", "schauen" → "gugge", "reden" → "schwätze", "gut" → "guad", "machen" → "macha". Bleib dabei',
  );
  expect(CHARACTERS.map((c) => [c.id, c.label, c.accent])).toEqual([
    ["standard", "Std", "sky"],
    ["neutral", "Neu", "slate"],
    ["humorous", "Fun", "amber"],
    ["professional", "Pro", "indigo"],
    ["sagewren", "Sgw", "violet"],
    ["schwaebisch", "Swb", "emerald"],
  ]);
});
