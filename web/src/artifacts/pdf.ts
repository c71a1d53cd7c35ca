/** The PDF renderer behind the viewer: pdf.js, with its worker served from the application's own assets. */
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

export interface PdfViewport {
  width: number;
  height: number;
}

export interface PdfRenderTask {
  promise: Promise<void>;
  cancel(): void;
}

export interface PdfPageHandle {
  getViewport(options: { scale: number }): PdfViewport;
  render(options: { canvasContext: CanvasRenderingContext2D; viewport: PdfViewport }): PdfRenderTask;
  cleanup(): void;
}

export interface PdfDocumentHandle {
  numPages: number;
  getPage(pageNumber: number): Promise<PdfPageHandle>;
  destroy(): Promise<void> | void;
}

export interface PdfLoading {
  promise: Promise<PdfDocumentHandle>;
  destroy(): Promise<void> | void;
}

export function openPdfDocument(url: string): PdfLoading {
  let task: { destroy(): Promise<void> } | undefined;
  let abandoned = false;
  const promise = import("pdfjs-dist").then((pdfjs) => {
    if (!pdfjs.GlobalWorkerOptions.workerSrc) pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    if (abandoned) throw new Error("cancelled");
    // No code generated from document content.
    const loading = pdfjs.getDocument({ url, isEvalSupported: false, enableXfa: false });
    task = loading;
    return loading.promise as unknown as Promise<PdfDocumentHandle>;
  });
  return {
    promise,
    destroy: () => {
      abandoned = true;
      return task?.destroy();
    },
  };
}

/** pdf.js rejects a cancelled drawing with this exception; it is not a failure. */
export function isRenderCancelled(error: unknown): boolean {
  return !!error && typeof error === "object" && (error as { name?: string }).name === "RenderingCancelledException";
}
