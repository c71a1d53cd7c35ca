// @vitest-environment node
import { describe, expect, it } from "vitest";

import { mandatorySkillsForIntent } from "../../src/agent/completion/mandatory-skills";
import { classifyTaskIntent } from "../../src/agent/run/task-state";
import { requestWords } from "../../src/text/request-words";

describe("requestWords", () => {
  it.each([
    ["a file name becomes its extension", "delete the old ui-walk-draft.csv", "delete the old .csv"],
    ["a home path becomes its extension", "read ~/email-drafts/notes.txt now", "read .txt now"],
    ["an absolute path without extension goes", "list /home/anna/gmail-export please", "list  please"],
    ["a Windows path", "open C:\\Users\\anna\\invoice-draft.docx", "open .docx"],
    ["quotes and sentence punctuation stay around it", 'Delete "draft-email.pdf".', 'Delete ".pdf".'],
    ["a Hungarian suffix after the extension", "töröld a levél-draft.xlsx-et", "töröld a .xlsx"],
    ["a web address stays", "open https://mail.google.com/draft/1 and www.example.com/a.pdf", "open https://mail.google.com/draft/1 and www.example.com/a.pdf"],
    ["words, versions and unknown endings stay", "write an email draft about v1.2 and file.delete", "write an email draft about v1.2 and file.delete"],
    ["a sentence ending with a dot", "Send the draft.", "Send the draft."],
  ])("%s", (_name, input, expected) => {
    expect(requestWords(input)).toBe(expected);
  });
});

describe("intents and skills ignore the words inside file names", () => {
  it.each([
    ["delete the old ui-walk-draft.csv", "file_ops", []],
    ["Delete the empty rows in ~/sales-draft.xlsx", "spreadsheet_local", ["local-office"]],
    ["Delete the file ~/gmail-draft-notes.txt", "file_ops", []],
    ["Write an email draft to anna@example.com about the meeting", "email", ["gmail-draft-and-send"]],
    ["Create a PDF report from sales.csv", "spreadsheet_local", ["artifact-business-report", "local-office"]],
  ])("%s → %s", (task, intent, skills) => {
    const profile = classifyTaskIntent(task);
    expect(profile.intent).toBe(intent);
    expect(mandatorySkillsForIntent(profile.intent, requestWords(task))).toEqual(skills);
  });
});
