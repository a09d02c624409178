import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import "./components/motion.css";
import { App } from "./App";
import { LoadingView } from "./components/gate/LoadingView";
import { initI18n } from "./i18n";
import { watchRest } from "./lib/motion/rest";

/** The shell's loading window shows this path; every other path is the application. */
const LOADING_PATH = "/loading";

async function start(): Promise<void> {
  watchRest();
  // The first paint is already in the chosen language.
  await initI18n().catch(() => undefined);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>{window.location.pathname === LOADING_PATH ? <LoadingView /> : <App />}</StrictMode>,
  );
}

void start();
