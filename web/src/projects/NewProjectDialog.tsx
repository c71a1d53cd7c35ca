/** The dialog behind the project switcher's "New project". */
import { useState } from "react";
import "./projects.css";
import { useDialog } from "../ui/use-dialog";

export function NewProjectDialog({ onCreate, onClose }: { onCreate: (name: string) => Promise<void> | void; onClose: () => void }) {
  const dialogRef = useDialog({ onClose: onClose });
  const [name, setName] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const submit = async () => {
    const trimmed = name.trim();
    if (!trimmed || working) return;
    setWorking(true);
    setError("");
    try {
      await onCreate(trimmed);
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setWorking(false);
    }
  };
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal project-modal" ref={dialogRef} role="dialog" aria-label="New project" onClick={(e) => e.stopPropagation()}>
        <h2>New project</h2>
        <input
          className="field"
          autoFocus
          placeholder="e.g. Marketing Client"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void submit();
            if (e.key === "Escape") onClose();
          }}
        />
        {error && <p className="danger">{error}</p>}
        <div className="modal-actions">
          <button className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button auto" disabled={!name.trim() || working} onClick={() => void submit()}>
            {working ? "Creating..." : "Create"}
          </button>
        </div>
      </div>
    </div>
  );
}
