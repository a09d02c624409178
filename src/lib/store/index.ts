export { useAppStore } from "./app";
export { useProjectStore, type ProjectItem } from "./project";
export { useSessionStore } from "./session";
export { MODES, nextMode, useChatRuntime, type ChatMode } from "./chat";
export * from "./grouping";
export { announceRestore, reloadOnRestore, SESSION_LIST_LIMIT } from "./restored";
export { createActiveSession } from "./newSession";
