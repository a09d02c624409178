// The icon of a file's kind.
import { File, FileBraces, FileCode, FileText } from "lucide-react";
import { cn } from "../../lib/utils";
import { fileKind } from "./fileKinds";

export function FileKindIcon({
  extension,
  inTabs,
  className,
}: {
  extension: string;
  inTabs?: boolean;
  className?: string;
}) {
  const kind = fileKind(extension, inTabs);
  const classes = cn("size-3.5 shrink-0", className);
  switch (kind) {
    case "code":
      return <FileCode aria-hidden className={cn(classes, "text-sky-500")} data-kind={kind} />;
    case "data":
      return <FileBraces aria-hidden className={cn(classes, "text-yellow-500")} data-kind={kind} />;
    case "text":
      return <FileText aria-hidden className={cn(classes, "text-muted-foreground")} data-kind={kind} />;
    default:
      return <File aria-hidden className={cn(classes, "text-muted-foreground")} data-kind={kind} />;
  }
}
