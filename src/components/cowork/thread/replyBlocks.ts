// A reply's text in the blocks its renderers show, one by one.
import { messageBlocks, splitBlocks } from "../../../lib/thread/blocks";
import { prepareOpenBlock } from "../../markdown/markdownLoader";

interface Blocks {
  list: string[];
  /** The block still being written, rendered without highlighting; -1 when there is none. */
  open: number;
}

/** The streaming text split last, for the render that follows its preparation. */
let split: { text: string; blocks: Blocks } | null = null;

export function blocksOf(text: string, streaming: boolean): Blocks {
  if (!streaming) return { list: messageBlocks(text) ?? [text], open: -1 };
  if (split?.text === text) return split.blocks;
  const { done, open } = splitBlocks(text);
  const blocks = open ? { list: [...done, open], open: done.length } : { list: done, open: -1 };
  split = { text, blocks };
  return blocks;
}

/**
 * Does what the next render of a streaming reply showing `text` can do ahead of its frame: the
 * text split into blocks, and the block being written parsed.
 */
export function prepareStreamingText(text: string): void {
  const blocks = blocksOf(text, true);
  if (blocks.open >= 0) prepareOpenBlock(blocks.list[blocks.open]);
}
