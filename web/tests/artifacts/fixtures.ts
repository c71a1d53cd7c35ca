import type { ArtifactManifest } from "../../src/artifacts/model";
import type { ShellBridge } from "../../src/shell/ipc";

export function manifest(extra: Partial<ArtifactManifest> = {}): ArtifactManifest {
  return {
    id: "artifact-1",
    title: "Report",
    kind: "pdf",
    status: "ready",
    createdAt: "1700000000",
    outputFiles: [{ id: "file-1", path: "C:\\Users\\me\\out\\Report.pdf", mimeType: "application/pdf", sizeBytes: 2048 }],
    previewFiles: [{ id: "file-2", path: "/store/preview/thumbnail.png", mimeType: "image/png" }],
    verification: { exists: true, readable: true, pageCount: 3, slideCount: null, containsExpectedText: ["Report"], warnings: [], errors: [] },
    ...extra,
  };
}

export function installBridge(handler: (name: string, args: Record<string, unknown>) => unknown) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  window.__VARNOK__ = {
    label: "main",
    transport: "webkit",
    invoke: async (name, args) => {
      calls.push({ name, args: (args ?? {}) as Record<string, unknown> });
      return handler(name, (args ?? {}) as Record<string, unknown>);
    },
    transformCallback: () => 1,
    unregisterCallback: () => undefined,
  } satisfies ShellBridge;
  return calls;
}

/** jsdom has no object URLs; this registry keeps each Blob so a test can read it back. */
export const objectUrls = new Map<string, Blob>();
let nextUrl = 0;
URL.createObjectURL = (blob: Blob) => {
  const url = `blob:test/${++nextUrl}`;
  objectUrls.set(url, blob);
  return url;
};
URL.revokeObjectURL = (url: string) => {
  objectUrls.delete(url);
};

export function readBlob(blob: Blob): Promise<number[]> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve([...new Uint8Array(reader.result as ArrayBuffer)]);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

// jsdom has no PointerEvent; without it the pointer handlers see no coordinates.
if (typeof window !== "undefined" && !("PointerEvent" in window)) {
  class TestPointerEvent extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
    }
  }
  (window as unknown as { PointerEvent: unknown }).PointerEvent = TestPointerEvent;
}
