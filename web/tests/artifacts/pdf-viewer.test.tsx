import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ArtifactManifest } from "../../src/artifacts/model";
import { normalizeArtifactManifest } from "../../src/artifacts/model";
import type { PdfDocumentHandle } from "../../src/artifacts/pdf";
import { clampZoom, fittedScale, PdfViewer } from "../../src/artifacts/PdfViewer";
import { installBridge, manifest } from "./fixtures";

const renderer = vi.hoisted(() => ({
  drawn: [] as number[],
  opened: [] as number[],
  fail: undefined as string | undefined,
}));

// Documents are chosen by the first byte of the file: its page count.
vi.mock("../../src/artifacts/pdf", () => ({
  isRenderCancelled: (e: unknown) => (e as { name?: string })?.name === "RenderingCancelledException",
  openPdfDocument: (url: string) => {
    const promise = (async (): Promise<PdfDocumentHandle> => {
      const { objectUrls: urls, readBlob: read } = await import("./fixtures");
      const [pages] = await read(urls.get(url)!);
      if (renderer.fail) throw renderer.fail;
      renderer.opened.push(pages);
      return {
        numPages: pages,
        destroy: () => undefined,
        getPage: async (n: number) => ({
          getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
          render: () => {
            renderer.drawn.push(n);
            return { promise: Promise.resolve(), cancel: () => undefined };
          },
          cleanup: () => undefined,
        }),
      };
    })();
    return { promise, destroy: () => undefined };
  },
}));

const observers: { callback: IntersectionObserverCallback; elements: Element[] }[] = [];
class TestIntersectionObserver {
  entry: { callback: IntersectionObserverCallback; elements: Element[] };
  constructor(callback: IntersectionObserverCallback) {
    this.entry = { callback, elements: [] };
    observers.push(this.entry);
  }
  observe(element: Element) {
    this.entry.elements.push(element);
  }
  disconnect() {
    this.entry.elements = [];
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
}

function showMainPage(n: number, ratio = 0.5) {
  const element = document.querySelector(`.av-pdf-list [data-page="${n}"]`)!;
  for (const o of observers)
    if (o.elements.includes(element)) o.callback([{ isIntersecting: true, intersectionRatio: ratio, target: element } as unknown as IntersectionObserverEntry], {} as IntersectionObserver);
}

const pdfCard = (pages: number, extra: Partial<ArtifactManifest> = {}) =>
  normalizeArtifactManifest(manifest({ id: `pdf-${pages}`, outputFiles: [{ id: `f-${pages}`, path: `/s/${pages}.pdf`, mimeType: "application/pdf" }], ...extra }));

let pending: Map<string, (bytes: number[]) => void>;
let calls: ReturnType<typeof installBridge>;

beforeEach(() => {
  renderer.drawn = [];
  renderer.opened = [];
  renderer.fail = undefined;
  observers.length = 0;
  pending = new Map();
  vi.stubGlobal("IntersectionObserver", TestIntersectionObserver);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ scale: () => undefined } as unknown as RenderingContext);
  HTMLElement.prototype.scrollTo = () => undefined;
  calls = installBridge((name, args) => {
    if (name === "artifact_get_file_bytes") {
      const id = String(args.artifactId);
      const pages = Number(id.split("-")[1]);
      if (id.includes("slow")) return new Promise((resolve) => pending.set(id, resolve));
      return [pages];
    }
    return "Opened /s/x.pdf";
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__VARNOK__;
});

const percent = () => document.querySelector(".av-pdf-percent")!.textContent;
const click = (title: string) => fireEvent.click(screen.getByTitle(title));

describe("PdfViewer", () => {
  it.each([
    [0, 612, 260 / 612],
    [300, 612, 260 / 612],
    [1000, 612, 944 / 612],
    [5000, 612, 2.2],
    [100, 2000, 0.3],
  ])("fits a %i px list to a %i pt page", (width, base, scale) => {
    expect(fittedScale(width, base)).toBeCloseTo(scale, 6);
  });

  it.each([
    [300, 220],
    [20, 50],
    [130, 130],
  ])("clampZoom(%i) is %i", (z, expected) => {
    expect(clampZoom(z)).toBe(expected);
  });

  it("shows a one-page document with the singular label and stays on page 1", async () => {
    render(<PdfViewer artifact={pdfCard(1)} />);
    await screen.findByText("1 page");
    click("Next page");
    expect(document.querySelector(".av-pdf-pageinfo")!.textContent).toBe("1 / 1");
  });

  it("zooms from the manual zoom, leaves fit mode and stops at 50 and 220", async () => {
    render(<PdfViewer artifact={pdfCard(3)} />);
    await screen.findByText("3 pages");
    expect(percent()).toBe(`${Math.round((260 / 600) * 100)}%`);
    expect(screen.getByTitle("Fit document to width").className).toContain("av-pdf-tool--on");
    click("Zoom in");
    expect(percent()).toBe("110%");
    expect(screen.getByTitle("Fit document to width").className).not.toContain("av-pdf-tool--on");
    for (let i = 0; i < 20; i++) click("Zoom in");
    expect(percent()).toBe("220%");
    for (let i = 0; i < 30; i++) click("Zoom out");
    expect(percent()).toBe("50%");
    fireEvent.change(screen.getByLabelText("PDF zoom"), { target: { value: "20" } });
    expect(percent()).toBe("50%");
    click("Reset zoom to 100%");
    expect(percent()).toBe("100%");
    click("Fit document to width");
    expect(percent()).toBe("43%");
  });

  it("draws only the first pages until others come near the view", async () => {
    render(<PdfViewer artifact={pdfCard(6)} />);
    await waitFor(() => expect(renderer.drawn.sort()).toEqual([1, 2]));
    // A page is marked once its drawing has finished, a moment after it was started.
    await waitFor(() => expect(document.querySelectorAll('.av-pdf-list [data-rendered="true"]')).toHaveLength(2));
    expect(document.querySelectorAll(".av-pdf-thumbs [data-rendered=\"true\"]")).toHaveLength(0);
    act(() => showMainPage(5));
    await waitFor(() => expect(renderer.drawn).toContain(5));
    await waitFor(() => expect(document.querySelector('.av-pdf-list [data-page="5"]')!.getAttribute("data-rendered")).toBe("true"));
    // A page seen more than a third becomes the current one.
    expect(document.querySelector(".av-pdf-pageinfo")!.textContent).toBe("5 / 6");
    expect(renderer.drawn).not.toContain(4);
    // A new scale replaces every page view and starts again from the first two.
    renderer.drawn = [];
    click("Zoom in");
    await waitFor(() => expect(renderer.drawn.sort()).toEqual([1, 2]));
  });

  it("shows only the second document when the first arrives late", async () => {
    const view = render(<PdfViewer artifact={pdfCard(5, { id: "pdf-5-slow" })} />);
    await waitFor(() => expect(pending.has("pdf-5-slow")).toBe(true));
    view.rerender(<PdfViewer artifact={pdfCard(2)} />);
    await screen.findByText("2 pages");
    pending.get("pdf-5-slow")!([5]);
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText("5 pages")).toBeNull();
    expect(renderer.opened).toEqual([2]);
  });

  it("offers to open the file externally when the document cannot be read", async () => {
    renderer.fail = "Invalid PDF structure.";
    render(<PdfViewer artifact={pdfCard(2)} />);
    await screen.findByText("Invalid PDF structure.");
    fireEvent.click(screen.getByRole("button", { name: "Open externally" }));
    await waitFor(() => expect(calls.at(-1)).toEqual({ name: "artifact_open", args: { artifactId: "pdf-2", path: null } }));
  });
});
