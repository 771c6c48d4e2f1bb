// Driven by bench/frame-transport.sh, in the shell's test build: how fast a composed frame crosses from
// the page to the shell, in MB/s, by each way the channel has. The shell's media worker answers
// "receive" with the count of bytes it got.
//   Base64 text in the call's JSON, in pieces of 3 MiB (a message is at most 4 MiB of text): what the
//     native export sends, one piece after another and with two frames on their way at once
//   bytes beside the call: a Uint8Array posted with the message. WebKitGTK 2.50's message handler hands
//     the shell no typed array (the shell refuses what comes instead), so only a 64 KiB probe is sent
//     to show what happens: a whole frame would be turned into an object of one key per byte.
import { pathToFileURL } from 'node:url';
import { loadAverage } from './lib/harness-page.mjs';

const ROUNDS = Number(process.env.TRANSPORT_BENCH_ROUNDS ?? 60);

const harness = await import(pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href);
if (process.env.VEXMOOR_ENGINE !== 'shell' || harness.SHELL_DRIVER !== 'control') {
  console.log('[bench:transport] needs the shell (VEXMOOR_ENGINE=shell) and its control driver');
  process.exit(0);
}
const server = await harness.startViteServer();
const page = await harness.openShellPage({ ownOrigin: new URL(server.url).origin });
try {
  await page.goto(server.url + '/tests/fixtures/blank.html');
  const load = loadAverage();
  const results = await page.evaluate(async (rounds) => {
    const invoke = /** @type {{ __VEXMOOR__: { core: { invoke: (cmd: string, args: object, bytes?: Uint8Array) => Promise<any> } } }} */ (/** @type {unknown} */ (window)).__VEXMOOR__.core.invoke;
    const sizes = { 'RGBA 1920x1080': 1920 * 1080 * 4, 'I420 1920x1080': (1920 * 1080 * 3) / 2 };
    const out = [];
    const toBase64 = (bytes) => {
      if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    };
    for (const [name, size] of Object.entries(sizes)) {
      const frame = new Uint8Array(size);
      for (let i = 0; i < size; i++) frame[i] = (i * 31) & 255;
      // Base64 text in pieces of 3 MiB (4 MiB of text), encoded in the page each time.
      const piece = 3 * 1024 * 1024 - 3 * 1024;
      const sendFrame = () => {
        const sent = [];
        for (let at = 0; at < size; at += piece) sent.push(invoke('plugin:media|receive', { data: toBase64(frame.subarray(at, at + piece)) }));
        return Promise.all(sent);
      };
      await sendFrame();
      let t0 = performance.now();
      for (let i = 0; i < rounds; i++) await sendFrame();
      out.push({ way: 'Base64 text in the JSON', name, mbs: (size * rounds) / 1e6 / ((performance.now() - t0) / 1000) });
      t0 = performance.now();
      let previous = null;
      for (let i = 0; i < rounds; i++) {
        const next = sendFrame();
        if (previous) await previous;
        previous = next;
      }
      await previous;
      out.push({ way: 'Base64 text, two frames in flight', name, mbs: (size * rounds) / 1e6 / ((performance.now() - t0) / 1000) });
    }
    let probe;
    try {
      probe = JSON.stringify(await invoke('plugin:media|receive', {}, new Uint8Array(64 * 1024)));
    } catch (error) {
      probe = `refused: ${String(error)}`;
    }
    return { out, probe };
  }, ROUNDS);
  console.log(`[bench:transport] shell (WebKitGTK), ${ROUNDS} frames a way; load ${load} → ${loadAverage()}`);
  for (const r of results.out) console.log(`[bench:transport] ${r.name.padEnd(15)} ${r.way.padEnd(38)} ${r.mbs.toFixed(0).padStart(6)} MB/s  (${(r.mbs / (r.name.startsWith('RGBA') ? 8.2944 : 3.1104)).toFixed(0)} frames/s)`);
  console.log(`[bench:transport] a 64 KiB Uint8Array beside the call: ${results.probe}`);
} finally {
  await page.close();
  await server.close();
}
