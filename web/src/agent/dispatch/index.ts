/** The action dispatcher; importing it also installs it behind `executeAction`. */
export { dispatchAction, ACTION_HANDLERS } from "./dispatcher";
export { columnLetters, referenceFromAction, failResult } from "./common";
export { isGmailNotConnected, type EmailDraft } from "./services";
export { SEARCH_PAGE_REFUSAL } from "./browser";
