// Testing Library's waits give up after one second by default; a loaded 2-core machine renders the larger
// pages slower than that. They still return as soon as what they wait for is there.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 30_000 });
