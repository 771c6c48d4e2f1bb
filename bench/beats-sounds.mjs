// Driven by bench/beats-sounds.sh. The page is served by Vite from 127.0.0.1; every other request is aborted.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const ROUNDS = Number(process.env.BEATS_BENCH_ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const { page, close } = await openBenchPage();
try {
  await page.evaluate(async () => {
    const kernels = await window.__import('/src/engines/beats/signal-kernel.ts');
    const beats = await window.__import('/src/engines/beats/beat-detection-engine.ts');
    const simd = (await window.__import('/src/engines/audio/fft.ts')).supportsWasmSimd();
    const module = async (file) => kernels.instantiateBeatsKernel(await (await fetch(`/wasm/${file}`)).arrayBuffer());
    // 60 s of 48 kHz: decaying noise bursts at 128 bpm over a noise floor.
    const rate = 48000;
    const samples = new Float32Array(60 * rate);
    for (let i = 0; i < samples.length; i++) samples[i] = (Math.random() * 2 - 1) * 0.01;
    for (let t = 0; t < 60; t += 60 / 128) {
      const at = Math.round(t * rate);
      for (let k = 0; k < 960 && at + k < samples.length; k++) samples[at + k] += (Math.random() * 2 - 1) * Math.exp(-k / 240);
    }
    const buffer = { duration: 60, sampleRate: rate, getChannelData: () => samples };
    window.bench = {
      buffer,
      engines: {
        script: new beats.BeatDetectionEngine({}, kernels.scriptKernel),
        scalar: new beats.BeatDetectionEngine({}, await module('beats.wasm')),
        simd: simd ? new beats.BeatDetectionEngine({}, await module('beats-simd.wasm')) : null,
      },
    };
  });
  const seconds = (key) =>
    page.evaluate((k) => {
      const engine = window.bench.engines[k];
      if (!engine) return null;
      const t0 = performance.now();
      const analysis = engine.analyzeAudioBuffer(window.bench.buffer);
      return { seconds: (performance.now() - t0) / 1000, bpm: analysis.bpm };
    }, key);
  const results = { script: [], scalar: [], simd: [] };
  const bpm = {};
  for (let round = 0; round < ROUNDS; round++) {
    for (const key of Object.keys(results)) {
      const r = await seconds(key);
      if (!r) continue;
      results[key].push(r.seconds);
      bpm[key] = r.bpm;
    }
  }
  console.log(`Beat detection on 60 s of 48 kHz mono in headless Chromium (median of ${ROUNDS} runs; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  const script = median(results.script);
  for (const [key, runs] of Object.entries(results)) {
    if (runs.length === 0) {
      console.log(`  ${key.padEnd(7)} not available`);
      continue;
    }
    const s = median(runs);
    console.log(`  ${key.padEnd(7)} ${(s * 1000).toFixed(1).padStart(8)} ms   ${(script / s).toFixed(2)}x script   ${bpm[key]} bpm`);
  }

  const renderCatalogue = (concurrency) => page.evaluate(async (limit) => {
    const { SoundLibraryEngine, CATALOGUE_RENDER_CONCURRENCY } = await window.__import('/src/engines/sound-library/sound-library-engine.ts');
    const { SoundGenerator } = await window.__import('/src/engines/sound-library/sound-generator.ts');
    // The longest main-thread stall while the catalogue renders, sampled by a 10 ms timer.
    let last = performance.now();
    let worstGap = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      worstGap = Math.max(worstGap, now - last);
      last = now;
    }, 10);
    const t0 = performance.now();
    const library = new SoundLibraryEngine(new SoundGenerator(), undefined, limit ?? CATALOGUE_RENDER_CONCURRENCY);
    await library.ensureInitialized();
    const seconds = (performance.now() - t0) / 1000;
    clearInterval(timer);
    const click = library.getSoundBlob('sfx-ui-click-1');
    return { seconds, count: library.getAllSounds().length, clickBytes: click?.size ?? 0, worstGap, concurrency: limit ?? CATALOGUE_RENDER_CONCURRENCY };
  }, concurrency);
  // The reference run starts every render at once.
  const all = await renderCatalogue(1000);
  const bounded = await renderCatalogue(null);
  console.log('Sound catalogue in headless Chromium (whole catalogue, one run each):');
  for (const [label, run] of [['all at once', all], [`${bounded.concurrency} at a time`, bounded]]) {
    console.log(`  ${label.padEnd(12)} ${run.count} sounds in ${run.seconds.toFixed(2)} s   ${(all.seconds / run.seconds).toFixed(2)}x all-at-once   longest main-thread gap ${run.worstGap.toFixed(0)} ms   click WAV ${run.clickBytes} bytes`);
  }
} finally {
  await close();
}
