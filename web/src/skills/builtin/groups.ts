/** Shared tool groups of the generated skill rows, and the row record. */
import type { RiskClass } from "../parser";

export interface SkillRow {
  name: string;
  description: string;
  categories: string[];
  triggers: string[];
  tools: string[];
  risk: RiskClass;
  whenToUse: string[];
  verification: string[];
  whenNotToUse?: string[];
  connections?: string[];
}

export const READ_GROUP = ["file.read", "file.list", "file.tree", "file.search", "document.read", "document.read_many", "folder.scan", "folder.read_relevant"];

export const LOCAL_WRITE_GROUP = ["file.write", "file.edit", "file.mkdir", "file.copy", "file.move", "file.exists", "file.list", "file.tree"];

export const OFFICE_GROUP = [
  "document.read", "doc.read", "doc.write_txt", "doc.write_docx", "sheet.read", "sheet.write", "sheet.append", "sheet.export_csv",
  "sheet.to_json", "sheet.format_range", "sheet.add_table", "sheet.add_chart", "file.exists",
];

export const BROWSER_GROUP = [
  "browser.open", "browser.list_tabs", "browser.switch_tab", "browser.read", "browser.get_state", "browser.wait", "browser.click",
  "browser.type", "browser.key", "browser.shortcut", "browser.paste", "browser.assert_text", "browser.assert_url",
  "browser.extract_table", "browser.download", "browser.upload", "browser.login", "clipboard.set", "ask_user",
];

export const CODE_GROUP = ["file.read", "file.write", "file.edit", "file.search", "file.tree", "cli.run"];
