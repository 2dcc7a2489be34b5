// Page controller. Publishes the `lumivaroReady` promise that resolves once
// the page has finished starting, so scripts and tests can wait for it.
let resolveReady;
window.lumivaroReady = new Promise((resolve) => { resolveReady = resolve; });
window.Lumivaro = Object.freeze({ version: '0.3.0-alpha.1' });

function start() {
  document.getElementById('status').textContent = 'Valmis.';
  resolveReady(window.Lumivaro);
}

start();
