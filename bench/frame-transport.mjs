// Driven by bench/frame-transport.sh, in the shell's test build: how fast a composed frame crosses from
// the page to the shell, in MB/s, by each way the channel has, and the ratio of each to the Base64 way in
// the same run. The shell's media worker answers "receive" with the count of bytes it got.
//   a request body on the local scheme: the frame's bytes POSTed to an export job's upload address
//     (<upload>/receive takes them into the job's kept buffer and answers their count), one after another
//     and with two frames on their way at once: what the native export sends
//   Base64 text in the call's JSON, in pieces of 3 MiB (a message is at most 4 MiB of text): what the
//     native export sent before, one piece after another and with two frames on their way at once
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
const server = await harness.startOwnViteServer();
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
    // An export job of each size, for its upload address (no frame is encoded: "receive" only counts).
    const uploadOf = async () => {
      const opened = await invoke('plugin:media|export_open', { settings: { format: 'mp4', codec: 'h264', width: 1920, height: 1080, frameRate: 30, bitrate: 0, quality: 80, keyframeInterval: 0, audio: null } });
      return { job: opened.job, url: opened.upload };
    };
    for (const [name, size] of Object.entries(sizes)) {
      const frame = new Uint8Array(size);
      for (let i = 0; i < size; i++) frame[i] = (i * 31) & 255;
      const { job, url } = await uploadOf();
      const post = async () => {
        const response = await fetch(`${url}/receive`, { method: 'POST', body: frame, cache: 'no-store' });
        const text = await response.text();
        if (!response.ok || Number(text) !== size) throw new Error(`upload refused (${response.status}): ${text}`);
      };
      await post();
      let u0 = performance.now();
      for (let i = 0; i < rounds; i++) await post();
      out.push({ way: 'request body on the local scheme', name, mbs: (size * rounds) / 1e6 / ((performance.now() - u0) / 1000) });
      u0 = performance.now();
      let before = null;
      for (let i = 0; i < rounds; i++) {
        const next = post();
        if (before) await before;
        before = next;
      }
      await before;
      out.push({ way: 'request body, two frames in flight', name, mbs: (size * rounds) / 1e6 / ((performance.now() - u0) / 1000) });
      await invoke('plugin:media|release', { job });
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
  const base64 = (name, inFlight) => results.out.find((r) => r.name === name && r.way === (inFlight ? 'Base64 text, two frames in flight' : 'Base64 text in the JSON'))?.mbs ?? NaN;
  for (const r of results.out) {
    const ratio = r.mbs / base64(r.name, r.way.includes('two frames'));
    console.log(`[bench:transport] ${r.name.padEnd(15)} ${r.way.padEnd(38)} ${r.mbs.toFixed(0).padStart(6)} MB/s  (${(r.mbs / (r.name.startsWith('RGBA') ? 8.2944 : 3.1104)).toFixed(0).padStart(4)} frames/s)  ${ratio.toFixed(2)}× Base64`);
  }
  console.log(`[bench:transport] a 64 KiB Uint8Array beside the call: ${results.probe}`);
} finally {
  await page.close();
  await server.close();
}
