// The code editor: dark, 12 px, line numbers and folding; read-only unless asked otherwise.
import { autocompletion, closeBrackets } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { css } from "@codemirror/lang-css";
import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { markdown } from "@codemirror/lang-markdown";
import { python } from "@codemirror/lang-python";
import { rust } from "@codemirror/lang-rust";
import { sql } from "@codemirror/lang-sql";
import { yaml } from "@codemirror/lang-yaml";
import { bracketMatching, foldGutter, syntaxHighlighting, defaultHighlightStyle } from "@codemirror/language";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { oneDark } from "@codemirror/theme-one-dark";
import {
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { useEffect, useRef, type RefObject } from "react";
import { cn } from "../../lib/utils";
import type { SupportedLanguage } from "./languages";

export interface CodeEditorProps {
  content: string;
  language?: SupportedLanguage;
  readOnly?: boolean;
  /** Called with the whole text on each change; only when editable. */
  onChange?: (text: string) => void;
  className?: string;
}

function grammar(language: SupportedLanguage): Extension {
  switch (language) {
    case "typescript":
      return javascript({ typescript: true, jsx: true });
    case "javascript":
      return javascript({ jsx: true });
    case "json":
      return json();
    case "python":
      return python();
    case "rust":
      return rust();
    case "markdown":
      return markdown();
    case "css":
    case "scss":
      return css();
    case "html":
      return html();
    case "sql":
      return sql();
    case "yaml":
      return yaml();
    default:
      return [];
  }
}

const darkSurface = EditorView.theme(
  {
    "&": { height: "100%", fontSize: "12px", backgroundColor: "#0d1117" },
    ".cm-gutters": { backgroundColor: "#0d1117", border: "none" },
    ".cm-scroller": { fontFamily: "var(--font-mono)" },
  },
  { dark: true },
);

function modeExtensions(readOnly: boolean, onChange: RefObject<CodeEditorProps["onChange"]>): Extension {
  if (readOnly) return EditorState.readOnly.of(true);
  return [
    highlightActiveLine(),
    highlightActiveLineGutter(),
    autocompletion(),
    closeBrackets(),
    history(),
    keymap.of([...defaultKeymap, ...historyKeymap]),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) onChange.current?.(update.state.doc.toString());
    }),
  ];
}

export function CodeEditor({
  content,
  language = "text",
  readOnly = true,
  onChange,
  className,
}: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const languageSlot = useRef(new Compartment());
  const modeSlot = useRef(new Compartment());
  const changed = useRef(onChange);

  useEffect(() => {
    changed.current = onChange;
  });

  useEffect(() => {
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: content,
        extensions: [
          lineNumbers(),
          foldGutter(),
          bracketMatching(),
          syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          oneDark,
          darkSurface,
          languageSlot.current.of(grammar(language)),
          modeSlot.current.of(modeExtensions(readOnly, changed)),
        ],
      }),
    });
    view.current = editor;
    return () => {
      editor.destroy();
      view.current = null;
    };
    // The editor is made once; the effects below follow the inputs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const editor = view.current;
    if (!editor || editor.state.doc.toString() === content) return;
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: content } });
  }, [content]);

  useEffect(() => {
    view.current?.dispatch({ effects: languageSlot.current.reconfigure(grammar(language)) });
  }, [language]);

  useEffect(() => {
    view.current?.dispatch({ effects: modeSlot.current.reconfigure(modeExtensions(readOnly, changed)) });
  }, [readOnly]);

  return <div ref={host} className={cn("h-full overflow-hidden", className)} data-language={language} />;
}
