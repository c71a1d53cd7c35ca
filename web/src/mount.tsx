import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { holdFirstScreenFields } from "./frame/first-screen";
import { loadFirstScreenFonts } from "./frame/fonts";
import { initTheme } from "./frame/theme";

// first-screen.js has drawn the stored theme already; this keeps it and follows the system's choice.
initTheme();
loadFirstScreenFonts();

// React puts the same screen in place of index.html's first screen, keeping what was typed there.
const root = document.getElementById("root")!;
holdFirstScreenFields(root);
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
