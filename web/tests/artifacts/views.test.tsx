import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ArtifactCard, ArtifactPanelHeader } from "../../src/artifacts/ArtifactCard";
import { ArtifactPanel, type ArtifactPanelState, ArtifactPreview, clampPanelWidth, loadPanelWidth, PANEL_WIDTH_KEY } from "../../src/artifacts/ArtifactPanel";
import { ArtifactsPage } from "../../src/artifacts/ArtifactsPage";
import { DocxPreview } from "../../src/artifacts/DocxPreview";
import { type ArtifactManifest, normalizeArtifactManifest } from "../../src/artifacts/model";
import { PptxPreview } from "../../src/artifacts/PptxPreview";
import { SheetPreview } from "../../src/artifacts/SheetPreview";
import { installBridge, manifest, objectUrls } from "./fixtures";

function setWindowWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

beforeEach(() => {
  setWindowWidth(1600);
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
  vi.restoreAllMocks();
});

const card = (extra: Partial<ArtifactManifest> = {}) => normalizeArtifactManifest(manifest(extra));

describe("ArtifactCard", () => {
  it("keeps Preview and Details but disables the file actions when the file is missing", () => {
    installBridge(() => {
      throw "no preview";
    });
    render(<ArtifactCard artifact={card({ verification: { exists: false, readable: false, errors: [] } })} selected={false} />);
    for (const name of ["Open", "Save copy", "Show"]) expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Preview" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(screen.getByText("Artifact ID:").parentElement!.textContent).toContain("artifact-1");
  });

  it("shows the warn badge for an unknown status and the count badge", () => {
    installBridge(() => null);
    const { container } = render(<ArtifactCard artifact={card({ status: "queued" })} selected />);
    expect(container.querySelector(".av-badge--warn")!.textContent).toBe("rendering");
    expect(container.querySelector(".av-badge--neutral")!.textContent).toBe("3 pages");
    expect([...container.querySelectorAll(".av-badge--ok")].map((b) => b.textContent)).toEqual(["exists", "readable"]);
    // When it was made tells two artifacts of one title apart.
    expect(container.querySelector(".av-card-meta")!.textContent).toBe(`PDF · 3 pages · 2 KB · ${new Date(1_700_000_000_000).toLocaleString()}`);
  });

  it("reports an action's answer, then its change, and a failure in the danger colour", async () => {
    let fail = false;
    installBridge((name) => {
      if (name === "artifact_get_preview_bytes") throw "none";
      if (fail) throw "blocked: target_exists:/home/me/Report.pdf";
      return name === "plugin:dialog|save" ? "/home/me/Report.pdf" : "Opened /x/Report.pdf";
    });
    const onChanged = vi.fn();
    const { container } = render(<ArtifactCard artifact={card()} selected={false} onChanged={onChanged} />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await screen.findByText("Opened /x/Report.pdf");
    expect(onChanged).toHaveBeenCalledTimes(1);
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    await screen.findByText("blocked: target_exists:/home/me/Report.pdf");
    expect(container.querySelector(".av-card-message--danger")).not.toBeNull();
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("does nothing visible when the save dialog is cancelled", async () => {
    const calls = installBridge((name) => (name === "plugin:dialog|save" ? null : undefined));
    const onChanged = vi.fn();
    const { container } = render(<ArtifactCard artifact={card()} selected={false} onChanged={onChanged} />);
    fireEvent.click(screen.getByRole("button", { name: "Save copy" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Save copy" }) as HTMLButtonElement).disabled).toBe(false));
    expect(calls.some((c) => c.name === "artifact_save_copy")).toBe(false);
    expect(container.querySelector(".av-card-message")).toBeNull();
    expect(onChanged).not.toHaveBeenCalled();
  });
});

describe("ArtifactCard preview image", () => {
  it("shows the preview bytes and releases them when the card goes away", async () => {
    installBridge((name) => (name === "artifact_get_preview_bytes" ? [137, 80, 78, 71] : null));
    const view = render(<ArtifactCard artifact={card()} selected={false} />);
    const img = await waitFor(() => {
      const found = view.container.querySelector(".av-card-thumb img");
      if (!found) throw new Error("no preview image yet");
      return found;
    });
    expect(objectUrls.get(img.getAttribute("src")!)?.type).toBe("image/png");
    const src = img.getAttribute("src")!;
    view.unmount();
    expect(objectUrls.has(src)).toBe(false);
  });
});

describe("ArtifactPanelHeader", () => {
  it("names the artifact, reports changes and only warns about a failed action", async () => {
    let fail = false;
    installBridge(() => {
      if (fail) throw "artifact_open_failed: no handler";
      return "Opened /x";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const onChanged = vi.fn();
    const onClose = vi.fn();
    const one = card({ verification: { exists: true, slideCount: 12, pageCount: 2 }, kind: "pptx" });
    render(<ArtifactPanelHeader artifact={one} artifacts={[one]} onClose={onClose} onChanged={onChanged} />);
    expect(screen.getByText("Report")).toBeTruthy();
    expect(screen.getByText("PPTX - 12 slides - Report.pdf")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Open in the default app"));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    fail = true;
    fireEvent.click(screen.getByTitle("Open in the default app"));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Artifact action failed:", "artifact_open_failed: no handler"));
    expect(onChanged).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTitle("Close preview"));
    expect(onClose).toHaveBeenCalled();
  });

  it("tells apart artifacts of the same title by when they were made, else by their file", () => {
    installBridge(() => null);
    const at = (seconds: number) => String(seconds);
    const cards = [
      card({ id: "a1", title: "Report", createdAt: at(1_700_000_000) }),
      card({ id: "a2", title: "Report", createdAt: at(1_700_090_000), outputFiles: [{ id: "f2", path: "/out/Report-2.pdf", mimeType: "application/pdf", sizeBytes: 10 }] }),
      card({ id: "a3", title: "Report", createdAt: at(1_700_090_000), outputFiles: [{ id: "f3", path: "/out/Report-3.pdf", mimeType: "application/pdf", sizeBytes: 10 }] }),
      card({ id: "b1", title: "Budget", createdAt: at(1_700_000_000) }),
    ];
    render(<ArtifactPanelHeader artifact={cards[0]} artifacts={cards} onClose={() => undefined} />);
    const first = new Date(1_700_000_000_000).toLocaleString();
    const later = new Date(1_700_090_000_000).toLocaleString();
    expect([...document.querySelectorAll("option")].map((o) => o.textContent)).toEqual([
      `Report · ${first}`,
      `Report · ${later} · Report-2.pdf`,
      `Report · ${later} · Report-3.pdf`,
      "Budget",
    ]);
  });

  it("offers only closing without an artifact", () => {
    render(<ArtifactPanelHeader artifacts={[]} onClose={() => undefined} />);
    expect(screen.getByText("Artifact preview")).toBeTruthy();
    expect(screen.getByText("Preview")).toBeTruthy();
    expect(screen.queryByTitle("Save a copy")).toBeNull();
    expect(screen.getByTitle("Close preview")).toBeTruthy();
  });
});

describe("ArtifactPreview", () => {
  it.each([
    ["no artifact", undefined, "Select an artifact to preview."],
    ["a missing file", card({ verification: { exists: false } }), "File missing. Regenerate the artifact or remove it from the conversation."],
    ["a failed artifact without errors", card({ status: "failed", verification: { exists: true, errors: [] } }), "Artifact failed."],
    ["a blocked artifact with errors", card({ status: "blocked", verification: { exists: true, errors: ["a", "b"] } }), "a, b"],
    ["an image", card({ kind: "image" }), "Preview unavailable, but the file was created. Use Open or Save copy."],
  ])("shows %s as unavailable", (_name, artifact, message) => {
    render(<ArtifactPreview artifact={artifact} />);
    expect(screen.getByText("Preview unavailable")).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
  });
});

describe("panel width", () => {
  it.each([
    [1000, 5000, 640],
    [1000, 300, 520],
    [600, 900, 520],
    [2000, 1500, 1500],
    [2000, 1800, 1640],
  ])("in a %i px window a width of %i becomes %i", (windowWidth, width, expected) => {
    setWindowWidth(windowWidth);
    expect(clampPanelWidth(width)).toBe(expected);
  });

  it.each([
    ["5000", 640],
    ["abc", 640],
    ["600", 600],
  ])("a stored %s opens at %i in a 1000 px window", (stored, expected) => {
    setWindowWidth(1000);
    localStorage.setItem(PANEL_WIDTH_KEY, stored);
    expect(loadPanelWidth()).toBe(expected);
  });

  it("reports the stored width on opening, drags wider to the left and resets on double-click", () => {
    installBridge(() => {
      throw "no";
    });
    setWindowWidth(1400);
    localStorage.setItem(PANEL_WIDTH_KEY, "600");
    let state: ArtifactPanelState = { isOpen: true, mode: "preview", selectedArtifactId: "gone" };
    const onStateChange = vi.fn((s: ArtifactPanelState) => {
      state = s;
    });
    const artifacts = [card({ kind: "image" }), card({ id: "artifact-2", title: "Second", kind: "image" })];
    const view = render(<ArtifactPanel artifacts={artifacts} state={state} onStateChange={onStateChange} />);
    expect(state.widthPx).toBe(600);
    view.rerender(<ArtifactPanel artifacts={artifacts} state={state} onStateChange={onStateChange} />);
    // A selected id that is gone shows the first artifact.
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("artifact-1:file-1");
    const handle = screen.getByRole("separator", { name: "Resize preview panel" });
    fireEvent.pointerDown(handle, { clientX: 800, pointerId: 1 });
    expect(document.body.style.cursor).toBe("col-resize");
    fireEvent.pointerMove(handle, { clientX: 700, pointerId: 1 });
    expect(state.widthPx).toBe(700);
    expect(localStorage.getItem(PANEL_WIDTH_KEY)).toBe("700");
    fireEvent.pointerUp(handle, { clientX: 700, pointerId: 1 });
    expect(document.body.style.cursor).toBe("");
    fireEvent.doubleClick(handle);
    expect(state.widthPx).toBe(760);
    expect(localStorage.getItem(PANEL_WIDTH_KEY)).toBe("760");
  });

  it("narrows on a window resize without storing it", () => {
    installBridge(() => null);
    let state: ArtifactPanelState = { isOpen: true, mode: "preview", widthPx: 900 };
    const onStateChange = (s: ArtifactPanelState) => {
      state = s;
    };
    render(<ArtifactPanel artifacts={[card({ kind: "image" })]} state={state} onStateChange={onStateChange} />);
    setWindowWidth(1000);
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    expect(state.widthPx).toBe(640);
    expect(localStorage.getItem(PANEL_WIDTH_KEY)).toBeNull();
  });
});

describe("ArtifactsPage", () => {
  const listing = [
    manifest({ id: "a-pdf", title: "Budget", kind: "pdf" }),
    manifest({ id: "a-xlsx", title: "Sales book", kind: "xlsx", outputFiles: [{ id: "f", path: "/s/sales.xlsx" }] }),
    manifest({ id: "a-csv", title: "Leads", kind: "csv", outputFiles: [{ id: "f", path: "/s/leads.csv" }] }),
    manifest({ id: "a-img", title: "Chart", kind: "image", outputFiles: [{ id: "f", path: "/s/chart.png" }] }),
  ];

  function installListing() {
    return installBridge((name) => {
      if (name === "artifact_list") return JSON.stringify(listing, null, 2);
      if (name === "plugin:dialog|save") return "/home/me/copy.pdf";
      if (name === "artifact_save_copy") return "/home/me/copy.pdf";
      throw "unavailable";
    });
  }
  const names = () => [...document.querySelectorAll(".av-card-name")].map((n) => n.textContent);

  it.each([
    ["pdf", "all", ["Budget"]],
    ["", "csv", ["Leads"]],
    ["", "all", ["Budget", "Sales book", "Leads", "Chart"]],
    ["CHART", "pdf", []],
  ])("search %j with kind %s", async (search, kind, expected) => {
    installListing();
    render(<ArtifactsPage />);
    await screen.findByText("Budget");
    fireEvent.change(screen.getByPlaceholderText("Search artifacts..."), { target: { value: search } });
    fireEvent.change(screen.getByRole("combobox", { name: "Artifact type" }), { target: { value: kind } });
    expect(names()).toEqual(expected);
    if (expected.length === 0) expect(screen.getByText("No artifacts yet.")).toBeTruthy();
  });

  it("lists every artifact in the panel while the grid is filtered", async () => {
    installListing();
    render(<ArtifactsPage />);
    await screen.findByText("Leads");
    fireEvent.change(screen.getByRole("combobox", { name: "Artifact type" }), { target: { value: "csv" } });
    const leads = document.querySelector(".av-card")!;
    fireEvent.click(within(leads as HTMLElement).getByRole("button", { name: "Preview" }));
    const panel = screen.getByRole("complementary", { name: "Artifact preview" });
    const options = [...within(panel).getAllByRole("option")].map((o) => o.textContent);
    expect(options).toEqual(["Budget", "Sales book", "Leads", "Chart"]);
    expect(leads.className).toContain("av-card--selected");
  });

  it("reloads after saving a copy and keeps the list when a reload fails", async () => {
    let failList = false;
    const calls = installBridge((name) => {
      if (name === "artifact_list") {
        if (failList) throw "artifact_storage_root_unavailable";
        return JSON.stringify(listing);
      }
      if (name === "plugin:dialog|save" || name === "artifact_save_copy") return "/home/me/copy.pdf";
      throw "unavailable";
    });
    render(<ArtifactsPage />);
    await screen.findByText("Budget");
    const budget = document.querySelector(".av-card") as HTMLElement;
    fireEvent.click(within(budget).getByRole("button", { name: "Save copy" }));
    await screen.findByText("/home/me/copy.pdf");
    await waitFor(() => expect(calls.filter((c) => c.name === "artifact_list")).toHaveLength(2));
    failList = true;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("artifact_storage_root_unavailable");
    expect(names()).toHaveLength(4);
    expect(calls.find((c) => c.name === "artifact_list")!.args).toEqual({ workspaceId: null, taskId: null });
  });
});

describe("SheetPreview", () => {
  const csvCard = card({ kind: "csv", outputFiles: [{ id: "f", path: "/s/data.csv", mimeType: "text/csv" }] });

  it("shows the first 50 lines and keeps a quoted comma in its cell", async () => {
    const lines = ["name,amount,note", 'Kiss,10,"Budapest, HU"', ...Array.from({ length: 198 }, (_, i) => `row${i},${i},`)];
    installBridge((name) => (name === "artifact_get_text" ? lines.join("\r\n") : null));
    const { container } = render(<SheetPreview artifact={csvCard} />);
    await waitFor(() => expect(container.querySelectorAll("tbody tr")).toHaveLength(50));
    expect([...container.querySelectorAll("tbody tr")[1].querySelectorAll("td")].map((td) => td.textContent)).toEqual(["Kiss", "10", "Budapest, HU"]);
    expect(container.querySelector("th")).toBeNull();
  });

  it("fails the table tab of a workbook but still profiles it", async () => {
    const profile = {
      row_count: 1200,
      col_count: 3,
      sheet: "Sheet1",
      columns: [
        { name: "amount", type: "number", non_null: 1200, null_ratio: 0, unique: 40, sum: 12345.678, mean: 10.2881, min: 1, max: 99 },
        { name: "city", type: "text", non_null: 900, null_ratio: 0.25, unique: 3, top_values: [{ value: "Győr", count: 500 }, { value: "", count: 2 }] },
        { name: "day", type: "date", non_null: 10, null_ratio: 0, unique: 10 },
      ],
    };
    const calls = installBridge((name) => {
      if (name === "artifact_get_text") throw "unsupported_extract_format:xlsx";
      if (name === "sheet_profile") return JSON.stringify(profile);
      return null;
    });
    const xlsx = card({ kind: "xlsx", outputFiles: [{ id: "f", path: "/s/book.xlsx" }] });
    render(<SheetPreview artifact={xlsx} />);
    await screen.findByText("unsupported_extract_format:xlsx");
    fireEvent.click(screen.getByRole("tab", { name: "Adat-profil" }));
    await screen.findByText("amount");
    expect(calls.find((c) => c.name === "sheet_profile")!.args).toEqual({ path: "/s/book.xlsx", sheet: null, sampleSize: 8 });
    const n = (v: number) => v.toLocaleString("hu-HU");
    expect(document.querySelector(".av-profile-summary")!.textContent).toBe(`${n(1200)} sor · 3 oszlop · Sheet1`);
    const cards = [...document.querySelectorAll(".av-profile-card")] as HTMLElement[];
    const rows = (el: HTMLElement) => [...el.querySelectorAll(".av-profile-label")].map((l) => l.textContent);
    expect(rows(cards[0])).toEqual(["Kitöltött", "Egyedi", "Összeg", "Átlag", "Min / Max"]);
    expect(cards[0].textContent).toContain((12345.68).toLocaleString("hu-HU", { maximumFractionDigits: 2 }));
    expect(cards[1].textContent).toContain(`${n(900)} (75%)`);
    expect(within(cards[1]).getByText("∅")).toBeTruthy();
    expect(rows(cards[2])).toEqual(["Kitöltött", "Egyedi"]);
  });

  it("needs a local path for the profile", () => {
    installBridge(() => "");
    render(<SheetPreview artifact={card({ kind: "csv", outputFiles: [{ id: "f" }] })} />);
    fireEvent.click(screen.getByRole("tab", { name: "Adat-profil" }));
    expect(screen.getByText("A profil-nézethez a fájl helyi elérési útja szükséges.")).toBeTruthy();
  });
});

describe("DocxPreview", () => {
  const docx = card({ kind: "docx" });

  it("draws the model with a cover instead of the title and links only web addresses", async () => {
    const model = {
      title: "Hidden title",
      brand: { primary: "url(javascript:x)" },
      sections: [
        { type: "cover", title: "Cover title" },
        { type: "paragraph", runs: [{ text: "safe", link: "https://example.com" }, { text: "unsafe", link: "javascript:alert(1)" }, { text: "<b>raw</b>", bold: true }] },
        { type: "table", tableId: "missing" },
        { type: "table", tableId: "t1" },
      ],
      tables: [{ id: "t1", columns: ["A", "B"], rows: [["1", "2"], ["3", "4"]], totalRow: ["Σ", "6"] }],
    };
    installBridge((name) => (name === "artifact_get_source_model" ? JSON.stringify(model) : null));
    const { container } = render(<DocxPreview artifact={docx} />);
    await screen.findByText("Cover title");
    expect(screen.queryByText("Hidden title")).toBeNull();
    expect(screen.getByText("safe").closest("a")?.getAttribute("href")).toBe("https://example.com");
    expect(screen.getByText("unsafe").closest("a")).toBeNull();
    expect(screen.getByText("<b>raw</b>")).toBeTruthy();
    expect(container.querySelectorAll("table")).toHaveLength(1);
    expect(container.querySelector(".av-doc-row-total")!.textContent).toBe("Σ6");
    expect((container.querySelector("th") as HTMLElement).style.background).toContain("31, 41, 55");
  });

  it("falls back to the extracted text, then to the error", async () => {
    let text: string | undefined = "Plain text of the document";
    installBridge((name) => {
      if (name === "artifact_get_source_model") throw "artifact_no_source_files";
      if (text === undefined) throw "unsupported_extract_format:docx";
      return text;
    });
    const view = render(<DocxPreview artifact={docx} />);
    await screen.findByText("Plain text of the document");
    expect(screen.getByText("Preview from extracted text. Open in Word/LibreOffice for full fidelity.")).toBeTruthy();
    view.unmount();
    text = undefined;
    render(<DocxPreview artifact={card({ id: "artifact-9", kind: "docx" })} />);
    await screen.findByText("unsupported_extract_format:docx");
  });
});

describe("PptxPreview", () => {
  it("draws the deck with its resolved theme", async () => {
    const deck = {
      title: "Launch",
      themeId: "premium-dark",
      theme: { accent: "22D3EE" },
      slides: [{ type: "title", title: "<img src=x onerror=alert(1)>" }, { type: "bullets", title: "B", bullets: ["a"] }, { type: "closing", title: "Bye" }],
    };
    installBridge((name) => (name === "artifact_get_source_model" ? JSON.stringify(deck) : null));
    const { container } = render(<PptxPreview artifact={card({ kind: "pptx" })} />);
    await screen.findByText("3 slides · Premium Dark");
    expect(container.querySelector(".av-slide-layer img")).toBeNull();
    expect(container.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(container.innerHTML.toLowerCase()).toContain("#22d3ee");
    expect(screen.getByText("CÍMDIA")).toBeTruthy();
  });

  it("falls back to the preview image and text without a usable deck", async () => {
    installBridge((name) => {
      if (name === "artifact_get_source_model") return JSON.stringify({ slides: [] });
      if (name === "artifact_get_preview_bytes") return [137, 80, 78, 71];
      if (name === "artifact_get_text") return "Slide one text";
      return null;
    });
    const { container } = render(<PptxPreview artifact={card({ kind: "pptx", verification: { exists: true, slideCount: 2 } })} />);
    await screen.findByText("Slide one text");
    expect(container.querySelector("img")).not.toBeNull();
    expect(container.textContent).toContain("2 slide(s)");
  });
});
