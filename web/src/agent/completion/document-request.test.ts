import { describe, expect, it } from "vitest";
import { requestedDocumentKinds } from "./document-request";
import { checkArtifactOutput } from "./completion-checks";
import { artifactSkillForRequest } from "./mandatory-skills";
import { ran } from "./testing";

// [sentence, the kinds it asks for]
const CASES: ReadonlyArray<[string, string[]]> = [
  // the document word in passing
  ["Create a text file walk-auto.txt with the word hello and read it back", []],
  ["Write the word hello into notes.txt", []],
  ["Summarise the pdf I sent yesterday", []],
  ["Create a summary of the PDF I sent and save it as summary.txt", []],
  ["Slide the button to the right and take a screenshot", []],
  ["Make the header slide in from the left", []],
  ["Read report.pdf and tell me the total", []],
  ["Create a folder and report back how many files are in it", []],
  ["Write a note about the proposal we discussed", []],
  ["Create a list of every word that starts with p", []],
  ["Készíts egy szövegfájlt, amelyben a 'word' szó szerepel", []],
  ["Foglald össze a PDF-et, amit küldtem", []],
  ["Írj egy levelet a pdf szóval a tárgyban", []],
  ["A PDF-ből készíts egy rövid összefoglalót a chatbe", ["summary"]],
  // requests for such a document
  ["Create a Word document with the meeting notes", ["word"]],
  ["Write a short sales report as a PDF", ["report", "pdf"]],
  ["Make me a 10-slide deck about our roadmap", ["deck"]],
  ["Draft a proposal for the ACME account", ["proposal"]],
  ["Create q3-report.pdf from the sales figures", ["pdf"]],
  ["Convert the notes to PDF", ["pdf"]],
  ["Export the table into Word", ["word"]],
  ["Generate a PDF with the invoice totals", ["pdf"]],
  ["Készíts egy prezentációt 5 diával a termékről", ["deck"]],
  ["Készíts egy PDF-et a havi számokról", ["pdf"]],
  ["Egy ajánlatot írj az ACME-nek", ["proposal"]],
  ["Írj egy Word dokumentumot a jegyzetekből", ["word"]],
  ["Mentsd el a jelentést PDF-ben", ["pdf"]],
  ["Készítsd el a jelentes.pdf fájlt a táblázatból", ["pdf"]],
];

describe("requestedDocumentKinds", () => {
  it.each(CASES)("%s", (sentence, kinds) => {
    expect([...requestedDocumentKinds(sentence)].sort()).toEqual([...kinds].sort());
  });
});

describe("the artifact skill of a request", () => {
  it.each([
    ["Create a text file walk-auto.txt with the word hello and read it back", undefined],
    ["Create a landing page where the menu slides in and report the result", undefined],
    ["Create a PDF and report the page count", "artifact-pdf-document"],
    ["Create a Word document with the meeting notes", "artifact-word-document"],
    ["Write a sales report as a PDF", "artifact-business-report"],
    ["Készíts egy prezentációt a termékről", "artifact-presentation"],
    ["Írj egy ajánlatot az ACME-nek", "artifact-proposal"],
  ])("%s", (sentence, skill) => {
    expect(artifactSkillForRequest(sentence)).toBe(skill);
  });
});

describe("the generated-document check", () => {
  const wroteAndRead = [ran("file.write", { path: "walk-auto.txt" }), ran("file.read", { path: "walk-auto.txt" }, "hello")];
  it.each([
    ["Create a text file walk-auto.txt with the word hello and read it back", true],
    ["Írj egy walk-auto.txt fájlt a 'pdf' szóval, majd olvasd vissza", true],
    ["A PDF-ből készíts egy rövid összefoglalót a walk-auto.txt fájlba", true],
    ["Create a PDF with the word hello", false],
    ["Készíts egy prezentációt a termékről", false],
  ])("%s: a text file written and read back completes it: %s", (goal, completes) => {
    const verdict = checkArtifactOutput({ intent: "document_local", originalUserGoal: goal, currentGoal: goal }, wroteAndRead, undefined);
    expect(verdict === undefined).toBe(completes);
  });
});
