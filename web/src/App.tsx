import { useEffect, useState } from "react";

import { app, isDesktopShell, windowLabel } from "./shell/ipc";

/** The frame of the main window. The application's pages render inside it. */
export function App() {
  const inShell = isDesktopShell();
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    if (!inShell) return;
    app.getVersion().then(setVersion, () => setVersion(null));
  }, [inShell]);

  return (
    <div className="frame" data-shell={inShell ? "desktop" : "browser"} data-window={windowLabel() ?? ""}>
      <header className="frame-header">
        <img src="/app-logo.png" alt="" width={28} height={28} />
        <h1>Varnok</h1>
        {version && <span className="frame-version">{version}</span>}
      </header>
      <main className="frame-body" id="page">
        <p className="frame-status">{inShell ? "Ready." : "Open Varnok in the desktop app."}</p>
      </main>
    </div>
  );
}
