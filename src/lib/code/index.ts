export * from "./files";
export * from "./git";
