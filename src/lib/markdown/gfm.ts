// The markdown parser's GitHub extensions, a chunk of its own so that it is evaluated apart
// from the rest of the pipeline.
export { default as remarkGfm } from "remark-gfm";
