// The chosen chat mode, provider and model, and the modes the sidecar offers.
import { create } from "zustand";
import type { ChatMode } from "../gateway";
import { readText, writeOrRemove } from "./storage";

export type { ChatMode };

export const MODES: readonly ChatMode[] = ["plan", "build", "auto"];
const SAFE: readonly ChatMode[] = ["plan", "build"];

const KEYS = {
  mode: "velmora.chat.mode",
  provider: "velmora.chat.provider",
  model: "velmora.chat.model",
} as const;

/** The modes of `MODES` that occur in `list`, in that order; the safe list when none does. */
export function cleanModes(list: readonly string[]): ChatMode[] {
  const modes = MODES.filter((mode) => list.includes(mode));
  return modes.length ? modes : [...SAFE];
}

function fallbackMode(list: readonly ChatMode[]): ChatMode {
  const stored = readText(KEYS.mode);
  const remembered = list.find((mode) => mode === stored);
  if (remembered) return remembered;
  if (list.includes("build")) return "build";
  return list[0] ?? "build";
}

/** The mode after `mode` in the cleaned list, wrapping; a mode not in it gives the first. */
export function nextMode(mode: ChatMode, list: readonly string[] = MODES): ChatMode {
  const modes = cleanModes(list);
  const index = modes.indexOf(mode);
  return index < 0 ? modes[0] : modes[(index + 1) % modes.length];
}

interface ChatRuntimeState {
  mode: ChatMode;
  provider: string;
  model: string;
  available: ChatMode[];
  setMode(mode: ChatMode): void;
  setModel(provider: string, model: string): void;
  setChoice(choice: { mode?: ChatMode; provider?: string; model?: string }): void;
  setAvailable(list: readonly string[]): void;
}

function store({ mode, provider, model }: Pick<ChatRuntimeState, "mode" | "provider" | "model">): void {
  writeOrRemove(KEYS.mode, mode);
  writeOrRemove(KEYS.provider, provider);
  writeOrRemove(KEYS.model, model);
}

export const useChatRuntime = create<ChatRuntimeState>()((set, get) => ({
  available: [...SAFE],
  mode: fallbackMode(SAFE),
  provider: readText(KEYS.provider) ?? "",
  model: readText(KEYS.model) ?? "",

  setMode: (mode) => {
    const { available } = get();
    set({ mode: available.includes(mode) ? mode : fallbackMode(available) });
    store(get());
  },

  setModel: (provider, model) => {
    set({ provider, model });
    store(get());
  },

  setChoice: (choice) => {
    set(Object.fromEntries(Object.entries(choice).filter(([, value]) => value !== undefined)));
    store(get());
  },

  setAvailable: (list) => {
    const available = cleanModes(list);
    const { mode } = get();
    set({ available, mode: available.includes(mode) ? mode : fallbackMode(available) });
    store(get());
  },
}));
