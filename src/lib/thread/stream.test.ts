import { readReply } from "./stream";

const bytes = (text: string) => new TextEncoder().encode(text);

function body(chunks: (string | Uint8Array)[]) {
  return new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(typeof chunk === "string" ? bytes(chunk) : chunk);
      controller.close();
    },
  }).getReader();
}

async function pieces(chunks: (string | Uint8Array)[]): Promise<string[]> {
  const seen: string[] = [];
  await readReply(body(chunks), (text) => seen.push(text));
  return seen;
}

const euro = bytes('data: {"delta":"5 €"}\n');
const split = euro.indexOf(0xe2) + 1;

it.each([
  [
    "delta lines with blank lines between",
    ['data: {"delta":"Hel"}\n\ndata: {"delta":"lo"}\n\n'],
    ["Hel", "lo"],
  ],
  ["CRLF line ends", ['data: {"delta":"a"}\r\n\r\ndata: {"delta":"b"}\r\n'], ["a", "b"]],
  ["a line split across chunks", ['data: {"del', 'ta":"whole"}\n'], ["whole"]],
  ["a character split across chunks", [euro.slice(0, split), euro.slice(split)], ["5 €"]],
  [
    "a string text wins over delta, even empty",
    ['data: {"text":"","delta":"no"}\ndata: {"text":"t","delta":"d"}\n'],
    ["t"],
  ],
  ["only part.text", ['data: {"part":{"text":"from part"}}\n'], ["from part"]],
  ["a text that is no string falls back to delta", ['data: {"text":5,"delta":"d"}\n'], ["d"]],
  ["invalid JSON is skipped", ["data: {nope\n", 'data: {"delta":"ok"}\n'], ["ok"]],
  [
    "lines without the blank, comments and other fields",
    ['data:{"delta":"x"}\n: keep-alive\nevent: y\n'],
    [],
  ],
  ["events without text", ['data: {"type":"start"}\ndata: {"type":"done","tokens":{}}\n'], []],
  ["no final line break", ['data: {"delta":"read"}\ndata: {"delta":"dropped"}'], ["read"]],
  ["JSON that is no object", ['data: "text"\ndata: [1]\ndata: null\n'], []],
])("%s", async (_name, chunks, expected) => {
  expect(await pieces(chunks)).toEqual(expected);
});
