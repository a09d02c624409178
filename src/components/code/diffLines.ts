// The colour of a diff line, by how it starts; "+++" and "---" headers count as their sign.
export function diffLineClass(line: string): string {
  if (line.startsWith("+")) return "text-green-400";
  if (line.startsWith("-")) return "text-red-400";
  if (line.startsWith("@@")) return "text-sky-400";
  return "text-neutral-300";
}
