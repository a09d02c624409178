// The HTML parser of rendered replies, a chunk of its own so that it is evaluated apart from
// the rest of the pipeline.
export { default as rehypeRaw } from "rehype-raw";
