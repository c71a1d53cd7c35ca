export { EmailDraftCard, EMAIL_STATUS_VIEW, formatHungarianDateTime } from "./EmailDraftCard";
export { EmailTemplatePicker } from "./EmailTemplatePicker";
export { isGmailConnected, saveGmailDraft, sendGmailDraft, type EmailDraft, type EmailDraftStatus } from "./gmail";
export * from "./templates";
