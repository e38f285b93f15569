// The developer placeholder behaves like the real page where the host can
// tell: it shows its own window, and it shows host events as they arrive.
const bridge = window.__LUMORA__;

function show(id, text) {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}

if (bridge) {
  show("label", bridge.label);
  bridge.shell("app.version").then((version) => show("version", String(version)));
  for (const name of ["window-focus-restored", "codex-event", "project-review", "project-history"]) {
    bridge.listen(name, (payload) => show("event", `${name} ${JSON.stringify(payload)}`));
  }
  bridge.shell("window.show");
} else {
  show("label", "no host bridge (opened outside the desktop host)");
}
