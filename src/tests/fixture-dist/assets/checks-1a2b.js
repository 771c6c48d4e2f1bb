// Drives the shell from inside the page and reports each result as one console line:
// "[ShellCheck] <name> <JSON value>". The window test reads these lines from the shell's standard output.
const logElement = document.getElementById('log');
const report = (name, value) => {
  const line = `[ShellCheck] ${name} ${JSON.stringify(value)}`;
  console.log(line);
  if (logElement) logElement.textContent += `${line}\n`;
};

const settle = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
};

// One record that the first run writes and every later run finds.
const indexedDbRun = () =>
  new Promise((resolve, reject) => {
    const open = indexedDB.open('shell-fixture', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('runs');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const read = db.transaction('runs', 'readonly').objectStore('runs').get('first');
      read.onerror = () => reject(read.error);
      read.onsuccess = () => {
        if (read.result !== undefined) {
          db.close();
          resolve({ found: true, record: read.result });
          return;
        }
        const tx = db.transaction('runs', 'readwrite');
        tx.objectStore('runs').put({ createdAt: Date.now() }, 'first');
        tx.oncomplete = () => {
          db.close();
          resolve({ found: false });
        };
        tx.onerror = () => reject(tx.error);
      };
    };
  });

// A sandboxed frame has an opaque origin: whatever it sends must be refused, even from inside our page.
const callFromOpaqueFrame = () =>
  new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = `<script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexmoor;
      const send = (v) => parent.postMessage(v, '*');
      if (!h) send({ reached: false });
      else h.postMessage(JSON.stringify({ cmd: 'greet', args: { name: 'frame' } }))
        .then((reply) => send({ reached: true, reply: JSON.parse(reply) }), (e) => send({ reached: true, rejected: String(e) }));
    <\/script>`;
    const timer = setTimeout(() => resolve({ timeout: true }), 10000);
    window.addEventListener('message', (event) => {
      if (event.source !== frame.contentWindow) return;
      clearTimeout(timer);
      frame.remove();
      resolve(event.data);
    });
    document.body.appendChild(frame);
  });

// Frames of the page's own origin, one sandboxed with allow-same-origin and one plain: each tries its
// own message handler (no secret) and the top page's functions. Once a frame has been in the page, the
// channel answers no call of this document, the top page's own ones included.
const callsFromSameOriginFrames = async (invoke) => {
  const results = {};
  for (const [name, sandbox] of [['sandboxed', 'allow-scripts allow-same-origin'], ['plain', null]]) {
    results[name] = await new Promise((resolve) => {
      const frame = document.createElement('iframe');
      if (sandbox) frame.setAttribute('sandbox', sandbox);
      frame.srcdoc = `<script>
        const settle = (p) => p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e) }));
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexmoor;
        const message = JSON.stringify({ cmd: 'greet', args: { name: 'frame' } });
        (async () => {
          const own = h ? await settle(h.postMessage(message).then((reply) => JSON.parse(reply))) : { reached: false };
          const viaTop = await settle(parent.__VEXMOOR__.core.invoke('greet', { name: 'frame' }));
          const viaPost = await settle(parent.__VEXMOOR_IPC__.post(message));
          parent.postMessage({ own, viaTop, viaPost }, '*');
        })();
      <\/script>`;
      const timer = setTimeout(() => resolve({ timeout: true }), 10000);
      const onMessage = (event) => {
        if (event.source !== frame.contentWindow) return;
        clearTimeout(timer);
        window.removeEventListener('message', onMessage);
        frame.remove();
        resolve(event.data);
      };
      window.addEventListener('message', onMessage);
      document.body.appendChild(frame);
    });
  }
  results.topAfterwards = await settle(invoke('greet', { name: 'World' }));
  return results;
};

async function main() {
  const invoke = window.__VEXMOOR__?.core?.invoke;
  // The frame checks close the channel of their document: they run in a document of their own first,
  // then the page starts again for the other checks.
  if (invoke && !sessionStorage.getItem('frames-checked')) {
    sessionStorage.setItem('frames-checked', '1');
    report('frameless-greet', await settle(invoke('greet', { name: 'World' })));
    report('opaque-frame', await callFromOpaqueFrame());
    report('same-origin-frames', await callsFromSameOriginFrames(invoke));
    location.replace('/index.html?after-frames');
    return;
  }
  report('page', { origin: location.origin, secure: window.isSecureContext, api: typeof invoke });
  if (!invoke) return;
  report('greet', await settle(invoke('greet', { name: 'World' })));
  report('set-title', await settle(invoke('plugin:window|set_title', { title: 'changed' })));
  report('title', await settle(invoke('plugin:window|title')));
  report('app-version', await settle(invoke('plugin:app|version')));
  // A NUL inside a message: refused as a whole, never run as the text before it.
  const cutShort = JSON.stringify({ cmd: 'greet', args: { name: 'World' } }) + '\u0000' + 'rest';
  report('nul', await settle(window.__VEXMOOR_IPC__.post(cutShort)));
  alert('Fixture alert: nobody closes this box');
  report('alert-returned', true);
  report('indexeddb', await settle(indexedDbRun()));
  report('done', true);
  await interactiveChecks();
}

// Checks that need a user: the window test answers them with real key presses. Each "c" key press in
// the page asks one confirmation; the resize reports show the developer tools opening and closing.
async function interactiveChecks() {
  window.addEventListener('resize', () => report('resized', window.innerHeight));
  report('ready-for-keys', window.innerHeight);
  let asked = 0;
  let zoomReports = 0;
  // The zoom keys and Ctrl with the mouse wheel, as the page received them.
  const zoomInput = { keys: 0, wheel: 0 };
  window.addEventListener('wheel', (event) => {
    if (!event.ctrlKey) return;
    zoomInput.wheel += 1;
    report('zoom-input', zoomInput);
  });
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey && ['Equal', 'Minus', 'NumpadAdd', 'NumpadSubtract'].includes(event.code)) {
      zoomInput.keys += 1;
      report('zoom-input', zoomInput);
    }
    if (event.code === 'KeyZ' && !event.ctrlKey) {
      zoomReports += 1;
      report(`zoom-${zoomReports}`, { width: window.innerWidth, ratio: window.devicePixelRatio, ...zoomInput });
      return;
    }
    if (event.code !== 'KeyC' || event.ctrlKey) return;
    asked += 1;
    report(`confirm-asking-${asked}`, true);
    const started = performance.now();
    const answer = confirm(`Fixture question ${asked}: remove the clip?`);
    report(`confirm-${asked}`, { answer, waitedMs: Math.round(performance.now() - started) });
  });
}

main().catch((error) => report('error', String(error)));
