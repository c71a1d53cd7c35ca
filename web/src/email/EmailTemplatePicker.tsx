import { useState } from "react";

import { applyTemplateValues, deleteEmailTemplate, listEmailTemplates, saveEmailTemplate, type EmailTemplate } from "./templates";

export interface EmailTemplatePickerProps {
  userId?: string;
  subject: string;
  body: string;
  disabled: boolean;
  onApply(filled: { subject: string; body: string }): void;
}

export function templateNameFor(field: string, subject: string): string {
  return field.trim() || (subject.trim() || "Sablon").slice(0, 60);
}

export function EmailTemplatePicker({ userId, subject, body, disabled, onApply }: EmailTemplatePickerProps) {
  const [open, setOpen] = useState(false);
  const [templates, setTemplates] = useState<EmailTemplate[]>([]);
  const [name, setName] = useState("");

  const toggle = () => {
    if (disabled) return;
    if (!open) setTemplates(listEmailTemplates(userId));
    setOpen(!open);
  };
  const apply = (template: EmailTemplate) => {
    onApply(applyTemplateValues(template));
    setOpen(false);
  };
  const save = () => {
    if (!userId) return;
    saveEmailTemplate(userId, { name: templateNameFor(name, subject), subject, body });
    setName("");
    setTemplates(listEmailTemplates(userId));
    setOpen(false);
  };

  return (
    <span className="email-template-picker">
      <button type="button" className="email-link-button" aria-disabled={disabled} style={disabled ? { opacity: 0.4 } : undefined} onClick={toggle}>
        📋 Sablon
      </button>
      {open && (
        <div className="email-template-menu" role="menu">
          <div className="email-template-menu__heading">Sablon betöltése</div>
          <div className="email-template-menu__list">
            {templates.map((template) => (
              <div key={template.id} className="email-template-menu__item">
                <button type="button" className="email-template-menu__apply" onClick={() => apply(template)}>
                  {template.builtin ? `⭐ ${template.name}` : template.name}
                </button>
                {!template.builtin && (
                  <button
                    type="button"
                    className="email-template-menu__delete"
                    title="Törlés"
                    onClick={() => {
                      if (userId) setTemplates(deleteEmailTemplate(userId, template.id));
                    }}
                  >
                    ✕
                  </button>
                )}
              </div>
            ))}
          </div>
          <div className="email-template-menu__heading">Aktuális mentése sablonként</div>
          <input className="email-field" placeholder="Sablon neve" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="button" className="email-button" aria-disabled={!userId} onClick={save}>
            Mentés sablonként
          </button>
        </div>
      )}
    </span>
  );
}
