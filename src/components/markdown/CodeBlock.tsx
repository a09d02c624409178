import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState, type ComponentProps } from "react";
import type { ExtraProps } from "react-markdown";
import { copyToClipboard } from "../../lib/clipboard";

const COPIED_MS = 2_000;

/** A code block of a rendered reply: the dark `pre` with a copy button shown on hover. */
export function CodeBlock({
  node: _node,
  children,
  className,
  ...props
}: ComponentProps<"pre"> & ExtraProps) {
  const pre = useRef<HTMLPreElement>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    // The text as rendered, without the highlighting's markup.
    if (!(await copyToClipboard(pre.current?.textContent ?? ""))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div data-component="code-block" className="group relative my-3">
      <pre
        ref={pre}
        {...props}
        // The top padding is the copy button's strip: it never covers the code.
        className={[className, "overflow-x-auto rounded-lg bg-[#0d1117] p-4 pt-10 text-sm"]
          .filter(Boolean)
          .join(" ")}
      >
        {children}
      </pre>
      <button
        type="button"
        onClick={copy}
        className="absolute top-2 right-2 flex items-center gap-1 rounded-md bg-white/10 px-2 py-1 text-xs text-[#e6edf3] opacity-0 transition-opacity group-hover:opacity-100 hover:bg-white/20 focus-visible:opacity-100"
      >
        {copied ? <Check aria-hidden className="size-3.5" /> : <Copy aria-hidden className="size-3.5" />}
        {copied ? "Kopiert!" : "Kopieren"}
      </button>
    </div>
  );
}
