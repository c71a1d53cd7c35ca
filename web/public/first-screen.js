// Runs before the window's first drawing, while the page's code is still loading: applies the stored theme
// and puts the first screen the saved state calls for into #root (the sign-in page, or the loading screen
// when a session is saved), drawn from the same markup and styles React then puts in its place.
// src/frame/theme.ts and src/frame/first-screen.ts read the same keys.
(function () {
  "use strict";
  var root = document.documentElement;
  var theme = null;
  var sessionSaved = null;
  try {
    theme = localStorage.getItem("varnok_theme");
    sessionSaved = localStorage.getItem("varnok_session_saved");
  } catch (e) {
    sessionSaved = "1";
  }
  var light =
    theme === "light" ||
    (theme === "system" && typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: light)").matches);
  root.setAttribute("data-theme", light ? "light" : "dark");
  var screen = document.getElementById(sessionSaved === "1" ? "first-screen-loading" : "first-screen-sign-in");
  var mount = document.getElementById("root");
  if (screen && mount && !mount.firstChild) mount.appendChild(screen.content.cloneNode(true));
})();
