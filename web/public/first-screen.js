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
  if (!screen || !mount || mount.firstChild) return;
  mount.appendChild(screen.content.cloneNode(true));
  // A back end on this machine has no web site to register on; src/frame/SignInPage.tsx hides the link too.
  var backend = window.__VARNOK_BACKEND__;
  var local = backend && /^https?:\/\/(localhost|127(\.\d{1,3}){3}|\[::1\])(:\d+)?(\/|$)/i.test(String(backend.url || ""));
  var footer = mount.querySelector(".auth-footer");
  if (local && footer) footer.parentNode.removeChild(footer);
  // The caret starts in the e-mail field, so typing can begin before the page's code has loaded.
  var email = mount.querySelector('input[type="email"]');
  if (email) email.focus();
})();
