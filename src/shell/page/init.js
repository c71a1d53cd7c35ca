// The shell's page script. It runs before the page's own scripts in every window (the desktop shell adds
// it as a user script; the test harness serves it as the first script of each page) and installs
// window.__VARNOK__, the bridge that web/src/shell/ipc.ts uses. Then it adds the two page behaviours of
// the plug-ins: outside links go to the URL opener, and alert() becomes a native message box.
// The native side appends one call: __varnokBoot({label, transport: "webkit" | "harness", url?}).
function __varnokBoot(boot) {
  "use strict";
  if (window.__VARNOK__) return;

  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(callback, once) {
    const id = nextCallback++;
    callbacks.set(id, { callback, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  // Run by the shell to deliver an event to a listener's callback.
  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(data);
  }

  function message(name, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return JSON.stringify({ cmd: name, bytes: true });
    return JSON.stringify({ cmd: name, args: args === undefined ? {} : args });
  }

  let send;
  if (boot.transport === "webkit") {
    // The reply is one string: "o" + the answer's JSON, or "e" + the error value's JSON.
    send = (name, args) =>
      window.webkit.messageHandlers.varnok.postMessage(message(name, args)).then((reply) => {
        const value = JSON.parse(reply.slice(1));
        if (reply[0] === "o") return value;
        throw value;
      });
  } else {
    // The harness: one WebSocket per page; calls made before it opens wait for it.
    const pending = new Map();
    let nextCall = 1;
    let queue = [];
    const socket = new WebSocket(new URL(boot.url, location.href).href.replace(/^http/, "ws"));
    socket.addEventListener("open", () => {
      for (const text of queue) socket.send(text);
      queue = null;
    });
    socket.addEventListener("message", (e) => {
      const m = JSON.parse(e.data);
      if (m.type === "event") return runCallback(m.handler, m.event);
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.value);
      else p.reject(m.error);
    });
    const closedLine = "the harness connection closed";
    socket.addEventListener("close", () => {
      for (const p of pending.values()) p.reject(closedLine);
      pending.clear();
    });
    send = (name, args) =>
      new Promise((resolve, reject) => {
        // A closed socket drops what is sent without a word: the call would never be answered.
        if (socket.readyState === WebSocket.CLOSING || socket.readyState === WebSocket.CLOSED) {
          reject(closedLine);
          return;
        }
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        const text = JSON.stringify({ id, message: message(name, args) });
        if (queue) queue.push(text);
        else socket.send(text);
      });
  }

  function invoke(name, args) {
    try {
      return send(String(name), args);
    } catch (error) {
      return Promise.reject(String(error));
    }
  }

  Object.defineProperty(window, "__VARNOK__", {
    value: Object.freeze({
      label: boot.label,
      transport: boot.transport,
      invoke,
      transformCallback,
      unregisterCallback,
      runCallback,
    }),
    writable: false,
    configurable: false,
  });

  // Outside links: a primary click without Meta or Alt on a link that opens a new window (target _blank, or
  // Ctrl or Shift held) goes to the system's handler, for http, https, mailto and tel addresses only.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest("a") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => undefined);
  });

  // alert() shows a native message box and does not block; confirm() stays the blocking question.
  window.alert = (text) => {
    invoke("plugin:dialog|message", { message: String(text) }).catch(() => undefined);
  };
}
