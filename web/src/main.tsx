import "@fontsource-variable/space-grotesk";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "@fontsource-variable/jetbrains-mono";
import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { loadFirstScreenFonts } from "./frame/fonts";
import { initTheme } from "./frame/theme";

// The stored theme applies before the first drawing; the features install when the signed-in frame loads.
initTheme();
loadFirstScreenFonts();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
