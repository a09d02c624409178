import { create } from "zustand";
import { readText, writeText } from "./storage";

const SETUP_KEY = "velmora.desktop.setupCompleted";

interface AppState {
  setupCompleted: boolean;
  wizardOpen: boolean;
  setSetupCompleted(value: boolean): void;
  setWizardOpen(value: boolean): void;
}

export const useAppStore = create<AppState>()((set) => {
  const setupCompleted = readText(SETUP_KEY) === "true";
  return {
    setupCompleted,
    wizardOpen: !setupCompleted,
    setSetupCompleted: (value) => {
      writeText(SETUP_KEY, value ? "true" : "false");
      set({ setupCompleted: value, wizardOpen: !value });
    },
    setWizardOpen: (value) => set({ wizardOpen: value }),
  };
});
