// The part of mailparser's API the stand-in and the web tests use (the package ships no types).
declare module "mailparser" {
  export interface ParsedAttachment {
    filename?: string;
    contentType: string;
    content: Buffer;
    size: number;
  }
  export interface ParsedMail {
    subject?: string;
    text?: string;
    html?: string | false;
    to?: { text: string };
    cc?: { text: string };
    headers: Map<string, unknown>;
    headerLines: Array<{ key: string; line: string }>;
    attachments: ParsedAttachment[];
  }
  export function simpleParser(source: string | Buffer): Promise<ParsedMail>;
}
