// What the recorder and the studio input share: opening an input device with
// the voice processing off, releasing a stream, loading an audio-thread
// processor once per context and letting go of nodes.

// A context evaluates a processor module once; registering the same
// processor name twice would throw, so every load goes through this map.
const loaded = new WeakMap();

export function loadWorklet(ctx, url) {
  let modules = loaded.get(ctx);
  if (!modules) loaded.set(ctx, (modules = new Map()));
  const key = String(url);
  if (!modules.has(key)) {
    const loading = ctx.audioWorklet.addModule(key);
    modules.set(key, loading);
    // A failed load may succeed later (a file that was briefly missing).
    loading.catch(() => modules.delete(key));
  }
  return modules.get(key);
}

export function hasMediaCapture() {
  return typeof navigator !== 'undefined' && !!navigator.mediaDevices && typeof navigator.mediaDevices.getUserMedia === 'function';
}

// An instrument or a microphone recorded as it is: echo cancellation, noise
// suppression and automatic gain control would all colour the sound.
export function openInput(deviceId, extra = {}) {
  const audio = {
    channelCount: { ideal: 2 },
    echoCancellation: false,
    noiseSuppression: false,
    autoGainControl: false,
    ...extra,
  };
  if (deviceId) audio.deviceId = { exact: deviceId };
  return navigator.mediaDevices.getUserMedia({ audio, video: false });
}

export function stopTracks(stream) {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    try { track.stop(); } catch { /* already ended */ }
  }
}

// Disconnects each node (or only the connection to `target`); a node that is
// missing or already disconnected is passed over.
export function disconnect(nodes, target) {
  for (const node of nodes) {
    if (!node) continue;
    try {
      if (target) node.disconnect(target);
      else node.disconnect();
    } catch { /* not connected */ }
  }
}
