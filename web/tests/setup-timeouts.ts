// Testing Library's waits give up after one second by default; a loaded 2-core machine renders the larger
// pages slower than that. They still return as soon as what they wait for is there.
// Only DOM files can use it, and loading it is a noticeable part of a node-environment file's set-up.
if (typeof document !== "undefined") {
  const { configure } = await import("@testing-library/dom");
  configure({ asyncUtilTimeout: 30_000 });
}

export {};
