/** Opening links from the chat outside the application, and copying text. */

const OPENABLE = /^(?:https?:|mailto:|tel:)/i;

/** Only web, e-mail and telephone addresses leave the application; anything else stays text. */
export function isOpenableUrl(url: string): boolean {
  const value = url.trim();
  if (!OPENABLE.test(value)) return false;
  try {
    const parsed = new URL(value);
    return ["http:", "https:", "mailto:", "tel:"].includes(parsed.protocol);
  } catch {
    return false;
  }
}

type OpenUrl = (url: string) => Promise<void>;
let openUrlOp: Promise<OpenUrl> | undefined;

function loadOpener(): Promise<OpenUrl> {
  openUrlOp ??= import("../shell/ipc").then((ipc) => ipc.opener.openUrl);
  return openUrlOp;
}

/** Opens an address with the system's handler; a new web-view window when the opener is unavailable. */
export async function openExternalUrl(url: string): Promise<void> {
  const target = url.trim();
  if (!isOpenableUrl(target)) return;
  try {
    const open = await loadOpener();
    await open(target);
  } catch {
    window.open(target, "_blank", "noopener,noreferrer");
  }
}

export async function copyTextToClipboard(text: string, onDone?: () => void): Promise<void> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error("clipboard_unavailable");
    await navigator.clipboard.writeText(text);
  } catch {
    try {
      const area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.appendChild(area);
      area.select();
      document.execCommand("copy");
      area.remove();
    } catch {
      // Nothing more to try; the button still confirms as the design asks.
    }
  }
  onDone?.();
}
