/** The editor's reference pickers and the chips of the references a goal or step carries. */
import { ReferenceChip } from "../../../chat/composer/chips";
import { pickFileReferences, pickFolderReferences, promptUrlReference, toMentionReference } from "../../../chat/references";
import { ghostButtonStyle } from "../../../frame/PageKit";
import type { ReferenceItem } from "../../types";

export type ReferenceKind = "file" | "folder" | "url";

export async function pickedReferences(kind: ReferenceKind): Promise<ReferenceItem[]> {
  if (kind === "url") {
    const ref = promptUrlReference();
    return ref ? [toMentionReference(ref)] : [];
  }
  const refs = kind === "file" ? await pickFileReferences() : await pickFolderReferences();
  return refs.map(toMentionReference);
}

export function RefButtons({ onPick, small = false }: { onPick: (kind: ReferenceKind) => void; small?: boolean }) {
  return (
    <div className={`editor-ref-buttons${small ? " editor-ref-buttons--small" : ""}`}>
      {(["file", "folder", "url"] as const).map((kind) => (
        <button key={kind} type="button" style={ghostButtonStyle} onClick={() => onPick(kind)}>
          {kind === "file" ? "File" : kind === "folder" ? "Folder" : "URL"}
        </button>
      ))}
    </div>
  );
}

export function ReferenceChips({ list, onRemove }: { list: readonly ReferenceItem[]; onRemove?: (ref: ReferenceItem) => void }) {
  if (list.length === 0) return null;
  return (
    <div className="editor-chips">
      {list.map((ref) => (
        <ReferenceChip key={`${ref.kind}:${ref.refId}`} reference={ref} {...(onRemove ? { onRemove: () => onRemove(ref) } : {})} />
      ))}
    </div>
  );
}
