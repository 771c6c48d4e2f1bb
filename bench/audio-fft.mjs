// Driven by bench/audio-fft.sh. The page is served by Vite from 127.0.0.1; every other request is aborted.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const ROUNDS = Number(process.env.FFT_BENCH_ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const before = load();
const { page, close } = await openBenchPage();
try {
  await page.evaluate(async () => {
    const fft = await window.__import('/src/engines/audio/fft.ts');
    const reducer = await window.__import('/src/engines/audio/spectral-noise-reducer.ts');
    const kernel = async (simd) => fft.instantiateFftModule(await (await fetch(fft.fftModuleUrl(simd))).arrayBuffer());
    const N = 2048;
    window.bench = {
      transforms: {
        script: new fft.FFT(N),
        scalar: new fft.AcceleratedFFT(N, await kernel(false)),
        simd: fft.supportsWasmSimd() ? new fft.AcceleratedFFT(N, await kernel(true)) : null,
      },
      reducer,
      frame: Float32Array.from({ length: N }, (_, i) => Math.sin(i * 0.1) + Math.random() - 0.5),
    };
  });
  const rate = (name) =>
    page.evaluate((key) => {
      const f = window.bench.transforms[key];
      if (!f) return null;
      const x = window.bench.frame;
      for (let i = 0; i < 500; i++) f.forward(x);
      let count = 0;
      const t0 = performance.now();
      while (performance.now() - t0 < 1000) {
        for (let i = 0; i < 100; i++) f.forward(x);
        count += 100;
      }
      return (count * 1000) / (performance.now() - t0);
    }, name);
  const results = { script: [], scalar: [], simd: [] };
  for (let round = 0; round < ROUNDS; round++) for (const key of Object.keys(results)) results[key].push(await rate(key));

  // The reducer on 60 s of 48 kHz stereo (tone plus noise), through the script FFT and through the module.
  const reducerSeconds = (key) =>
    page.evaluate((k) => {
      const { reduceNoiseInSamples } = window.bench.reducer;
      const fft = window.bench.transforms[k];
      const length = 60 * 48000;
      const channel = Float32Array.from({ length }, (_, i) => 0.2 * Math.sin((2 * Math.PI * 1000 * i) / 48000) + 0.05 * (Math.random() * 2 - 1));
      const profile = { magnitudes: new Float32Array(1024).fill(1.2), standardDeviations: new Float32Array(1024).fill(0.3) };
      const t0 = performance.now();
      for (let c = 0; c < 2; c++) reduceNoiseInSamples(channel, profile, { threshold: -40, reduction: 0.5, smoothing: 0.22 }, fft, 2048, 512);
      return (performance.now() - t0) / 1000;
    }, key);
  const reducer = {};
  for (const key of ['script', 'scalar', 'simd']) reducer[key] = (await page.evaluate((k) => window.bench.transforms[k] !== null, key)) ? await reducerSeconds(key) : null;

  const script = median(results.script);
  console.log(`FFT forward transforms per second at N = 2048 in headless Chromium (median of ${ROUNDS} one-second runs; load average ${before} → ${load()} on ${os.cpus().length} cores)`);
  for (const key of Object.keys(results)) {
    if (results[key][0] === null) {
      console.log(`  ${key.padEnd(7)} not available`);
      continue;
    }
    const r = median(results[key]);
    console.log(`  ${key.padEnd(7)} ${Math.round(r).toString().padStart(8)} /s   ${(r / script).toFixed(2)}x script`);
  }
  console.log('Spectral noise reducer, 60 s of 48 kHz stereo (2048-point frames at hop 512):');
  for (const [key, seconds] of Object.entries(reducer)) {
    if (seconds === null) continue;
    console.log(`  ${key.padEnd(7)} ${seconds.toFixed(2)} s   ${(60 / seconds).toFixed(1)}x realtime   ${(reducer.script / seconds).toFixed(2)}x script`);
  }
} finally {
  await close();
}
