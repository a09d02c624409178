import { act, renderHook } from "@testing-library/react";
import type { FileEntry } from "../../lib/code";
import { useFolderTree } from "./useFolderTree";

const entry = (path: string, is_dir = true): FileEntry => ({
  name: path.split("/").pop() ?? "",
  path,
  is_dir,
  size: 0,
  extension: "",
});

/** A disk whose listings the test changes; each answer can be held back. */
function disk(listings: Record<string, FileEntry[]>) {
  const held: Record<string, () => void> = {};
  const read = vi.fn(
    (folder: string) =>
      new Promise<FileEntry[]>((done) => {
        const answer = () => done(listings[folder] ?? []);
        if (folder in held) held[folder] = answer;
        else answer();
      }),
  );
  return { listings, read, hold: (folder: string) => (held[folder] = () => {}), release: held };
}

const names = (entries: { name: string }[]) => entries.map((item) => item.name);

it("lists a folder once, keeps its listing while it is closed, and closes every folder on reload", async () => {
  const { read } = disk({ "/w": [entry("/w/src"), entry("/w/a.ts", false)], "/w/src": [entry("/w/src/lib")] });
  const { result } = renderHook(() => useFolderTree(read));
  await act(() => result.current.show("/w"));
  expect(names(result.current.tree)).toEqual(["src", "a.ts"]);

  await act(() => result.current.toggle(result.current.tree[0]));
  await act(() => result.current.toggle(result.current.tree[0]));
  await act(() => result.current.toggle(result.current.tree[0]));
  expect(result.current.open).toEqual(new Set(["/w/src"]));
  expect(read.mock.calls.map(([folder]) => folder)).toEqual(["/w", "/w/src"]);

  await act(() => result.current.reload());
  expect(result.current.open).toEqual(new Set());
  expect(result.current.tree[0].loaded).toBe(false);
});

it("keeps the folders that are still there open on a reload that asks for it", async () => {
  const files = disk({
    "/w": [entry("/w/src"), entry("/w/docs")],
    "/w/src": [entry("/w/src/lib")],
    "/w/docs": [],
  });
  const { result } = renderHook(() => useFolderTree(files.read));
  await act(() => result.current.show("/w"));
  await act(() => result.current.toggle(result.current.tree[0]));
  await act(() => result.current.toggle(result.current.tree[1]));
  files.listings["/w"] = [entry("/w/src")];
  files.listings["/w/src"] = [entry("/w/src/lib"), entry("/w/src/app")];

  await act(() => result.current.reload({ keepOpen: true }));
  expect(result.current.open).toEqual(new Set(["/w/src"]));
  expect(names(result.current.tree[0].children ?? [])).toEqual(["lib", "app"]);
});

it("drops answers for a root it no longer shows", async () => {
  const files = disk({ "/old": [entry("/old/o")], "/new": [entry("/new/n")] });
  files.hold("/old");
  const { result } = renderHook(() => useFolderTree(files.read));
  let first: Promise<void> | undefined;
  act(() => {
    first = result.current.show("/old");
  });
  await act(() => result.current.show("/new"));
  await act(async () => {
    files.release["/old"]();
    await first;
  });
  expect(result.current.root).toBe("/new");
  expect(names(result.current.tree)).toEqual(["n"]);
  expect(result.current.isShowing("/old")).toBe(false);
});
