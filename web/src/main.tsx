// The page's entry holds only the styles: index.html's first screen is drawn with them, and the application's
// code, far larger, is parsed after that first drawing instead of holding it back.
import "@fontsource-variable/space-grotesk";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "@fontsource-variable/jetbrains-mono";
import "./styles.css";
import "./ui/theme.css";
import "./frame/frame.css";

/** Resolves once the first screen has reached the window, or at once when nothing is drawn (a hidden page
 * draws no frames). The second animation frame comes only after the first frame has been painted and shown;
 * code parsed before that takes the processor from the painting. */
function afterFirstDrawing(): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState !== "visible" || typeof requestAnimationFrame !== "function") resolve();
    else requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
}

void afterFirstDrawing().then(() => import("./mount"));
