/** The second step: when the automation runs — by hand, on a schedule, or when files appear in a watched folder. */
import { pickFolderReferences, toMentionReference } from "../../../chat/references";
import { ghostButtonStyle, inputStyle } from "../../../frame/PageKit";
import type { ReferenceItem } from "../../types";
import { withReferences, type TriggerChoice, type TriggerForm } from "../editor-model";

const TRIGGER_CARDS: ReadonlyArray<{ choice: TriggerChoice; title: string; text: string }> = [
  { choice: "manual", title: "Manual", text: "Run only when you click Run now." },
  { choice: "interval", title: "Every X", text: "Repeat on a fixed interval." },
  { choice: "daily", title: "Daily", text: "Once a day at a set time." },
  { choice: "weekly", title: "Weekly", text: "On a chosen weekday." },
  { choice: "monthly", title: "Monthly", text: "On a day of the month." },
  { choice: "cron", title: "Cron (advanced)", text: "A custom cron expression." },
  { choice: "folder", title: "Folder watch", text: "When matching files appear." },
  { choice: "webhook", title: "Webhook", text: "Coming later." },
];
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

export interface TriggerStepProps {
  form: TriggerForm;
  setFormField: <K extends keyof TriggerForm>(key: K, value: TriggerForm[K]) => void;
  /** A chosen watch folder also becomes one of the automation's references. */
  setReferences: (update: (list: ReferenceItem[]) => ReferenceItem[]) => void;
  folderCheck: string;
  testFolder: () => void;
}

export function TriggerStep({ form, setFormField, setReferences, folderCheck, testFolder }: TriggerStepProps) {
  return (
    <div className="editor-section">
      <div className="editor-cards">
        {TRIGGER_CARDS.map((card) => (
          <button
            key={card.choice}
            type="button"
            className={`editor-choice${form.choice === card.choice ? " on" : ""}`}
            aria-pressed={form.choice === card.choice}
            disabled={card.choice === "webhook"}
            onClick={() => setFormField("choice", card.choice)}
          >
            <strong>{card.title}</strong>
            <span>{card.text}</span>
          </button>
        ))}
      </div>
      {form.choice === "interval" && (
        <div className="editor-row">
          <span>Every</span>
          <input style={inputStyle} type="number" min={1} aria-label="Interval" value={form.intervalAmount} onChange={(e) => setFormField("intervalAmount", Math.max(1, Number(e.target.value) || 1))} />
          <select aria-label="Unit" value={form.intervalUnit} onChange={(e) => setFormField("intervalUnit", e.target.value as TriggerForm["intervalUnit"])}>
            <option value="minutes">minutes</option>
            <option value="hours">hours</option>
            <option value="days">days</option>
          </select>
        </div>
      )}
      {(form.choice === "daily" || form.choice === "weekly" || form.choice === "monthly") && (
        <div className="editor-row">
          {form.choice === "weekly" && (
            <select aria-label="Weekday" value={form.weekday} onChange={(e) => setFormField("weekday", Number(e.target.value))}>
              {WEEKDAYS.map((day, i) => (
                <option key={day} value={i}>
                  {day}
                </option>
              ))}
            </select>
          )}
          {form.choice === "monthly" && (
            <select aria-label="Day" value={form.dayOfMonth} onChange={(e) => setFormField("dayOfMonth", Number(e.target.value))}>
              {Array.from({ length: 28 }, (_, i) => (
                <option key={i + 1} value={i + 1}>
                  Day {i + 1}
                </option>
              ))}
            </select>
          )}
          <span>at</span>
          <input style={inputStyle} type="time" aria-label="Time" value={form.time} onChange={(e) => setFormField("time", e.target.value)} />
        </div>
      )}
      {form.choice === "cron" && (
        <>
          <input style={inputStyle} aria-label="Cron" value={form.cron} placeholder="0 9 * * *" onChange={(e) => setFormField("cron", e.target.value)} />
          <p className="editor-warning">Advanced mode — minute hour day month weekday.</p>
        </>
      )}
      {form.choice === "folder" && (
        <div className="editor-section">
          <p>Varnok will watch this folder and run the automation when a matching file appears.</p>
          <div className="editor-row">
            <input style={inputStyle} aria-label="Folder" value={form.folderPath} placeholder="D:\Invoices" onChange={(e) => setFormField("folderPath", e.target.value)} />
            <button
              type="button"
              style={ghostButtonStyle}
              onClick={() =>
                void pickFolderReferences().then((refs) => {
                  const first = refs[0];
                  if (!first?.path) return;
                  setFormField("folderPath", first.path);
                  setReferences((list) => withReferences(list, [toMentionReference(first)]));
                })
              }
            >
              Choose
            </button>
          </div>
          <div className="editor-row">
            <input style={inputStyle} aria-label="Pattern" value={form.pattern} placeholder="*.pdf" onChange={(e) => setFormField("pattern", e.target.value)} />
            <select aria-label="Event" value={form.event} onChange={(e) => setFormField("event", e.target.value as TriggerForm["event"])}>
              <option value="file_created">File created</option>
              <option value="file_modified">File modified</option>
              <option value="file_created_or_modified">Created or modified</option>
            </select>
            <label className="editor-check">
              <input type="checkbox" checked={form.includeSubfolders} onChange={(e) => setFormField("includeSubfolders", e.target.checked)} />
              Subfolders
            </label>
          </div>
          <div className="editor-row">
            <label className="editor-field">
              <span>Debounce (ms)</span>
              <input style={inputStyle} type="number" min={0} step={100} value={form.debounceMs} onChange={(e) => setFormField("debounceMs", e.target.value)} />
            </label>
            <label className="editor-field">
              <span>Stable for (ms)</span>
              <input style={inputStyle} type="number" min={0} step={100} value={form.stableForMs} onChange={(e) => setFormField("stableForMs", e.target.value)} />
            </label>
          </div>
          <div className="editor-row">
            <button type="button" style={ghostButtonStyle} onClick={() => testFolder()}>
              Test folder access
            </button>
            {folderCheck && <span className={folderCheck === "Folder is accessible." ? "editor-success" : "editor-warning"}>{folderCheck}</span>}
          </div>
        </div>
      )}
      {form.choice === "manual" && <p>This automation runs only when you click Run now.</p>}
      {form.choice === "webhook" && <p>Webhook triggers are coming later.</p>}
    </div>
  );
}
