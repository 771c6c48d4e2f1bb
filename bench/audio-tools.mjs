// Driven by bench/audio-tools.sh. The page is served by Vite from 127.0.0.1; every other request is aborted.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const ROUNDS = Number(process.env.AUDIO_TOOLS_BENCH_ROUNDS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const { page, close } = await openBenchPage();
try {
  await page.evaluate(async () => {
    const ducker = await window.__import('/src/engines/audio/audio-ducker.ts');
    const engine = await window.__import('/src/engines/audio/audio-engine.ts');
    const reducer = await window.__import('/src/engines/audio/spectral-noise-reducer.ts');
    const rate = 48000;
    /** `seconds` of a voice-like signal: 2 s phrases of a buzzing 140 Hz tone over hiss, with 1.5 s pauses. */
    const voice = (seconds) => {
      const context = new OfflineAudioContext(1, seconds * rate, rate);
      const buffer = context.createBuffer(1, seconds * rate, rate);
      const data = buffer.getChannelData(0);
      let seed = 36;
      const noise = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32) * 2 - 1;
      for (let i = 0; i < data.length; i++) {
        const t = i / rate;
        const speaking = t % 3.5 < 2;
        data[i] = 0.01 * noise() + (speaking ? 0.4 * Math.sin(2 * Math.PI * 140 * t) * (0.6 + 0.4 * Math.sin(2 * Math.PI * 4 * t)) : 0);
      }
      return buffer;
    };
    const render = async (buffer) => {
      const context = new OfflineAudioContext(1, buffer.length, rate);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      source.start();
      const t0 = performance.now();
      await context.startRendering();
      return (performance.now() - t0) / 1000;
    };
    const long = voice(600);
    const minute = voice(60);
    const settings = { threshold: -30, reduction: 0.7, attack: 0.1, release: 0.3, holdTime: 0.2 };
    const denoiser = new reducer.SpectralNoiseReducer({ reduction: 0.8 });
    // The noise profile of one pause (2.2–3.2 s), as the section learns it from a quiet stretch.
    const pause = new OfflineAudioContext(1, rate, rate).createBuffer(1, rate, rate);
    pause.copyToChannel(minute.getChannelData(0).subarray(2.2 * rate, 3.2 * rate), 0);
    denoiser.learnNoiseProfile(pause);
    const factory = new OfflineAudioContext(1, rate, rate);
    window.bench = {
      renderLong: () => render(long),
      renderMinute: () => render(minute),
      ducking: () => {
        const t0 = performance.now();
        const points = ducker.generateDuckingKeyframes(long, settings, 1);
        return { seconds: (performance.now() - t0) / 1000, count: points.length };
      },
      silence: () => {
        const t0 = performance.now();
        const runs = engine.detectSilence(long, -40);
        return { seconds: (performance.now() - t0) / 1000, count: runs.length };
      },
      denoise: () => {
        const t0 = performance.now();
        denoiser.processBuffer(minute, factory);
        return { seconds: (performance.now() - t0) / 1000, count: 1 };
      },
    };
  });
  /** @type {Record<string, number[]>} */
  const runs = { renderLong: [], renderMinute: [], ducking: [], silence: [], denoise: [] };
  const counts = {};
  for (let round = 0; round < ROUNDS; round++) {
    runs.renderLong.push(await page.evaluate(() => window.bench.renderLong()));
    runs.renderMinute.push(await page.evaluate(() => window.bench.renderMinute()));
    for (const key of ['ducking', 'silence', 'denoise']) {
      const r = await page.evaluate((k) => window.bench[k](), key);
      runs[key].push(r.seconds);
      counts[key] = r.count;
    }
  }
  const load1 = os.loadavg()[0] ?? 0;
  console.log(`Audio tools in headless Chromium (median of ${ROUNDS} runs, load average ${load1.toFixed(2)} on ${os.cpus().length} cores)`);
  const line = (label, seconds, audioSeconds, reference, note) =>
    console.log(`  ${label.padEnd(34)} ${(seconds * 1000).toFixed(1).padStart(9)} ms   ${(audioSeconds / seconds).toFixed(0).padStart(6)}x realtime   ${(seconds / reference).toFixed(2).padStart(6)}x the bare render   ${note}`);
  const renderLong = median(runs.renderLong);
  const renderMinute = median(runs.renderMinute);
  line('bare OfflineAudioContext, 10 min', renderLong, 600, renderLong, '');
  line('ducking analysis, 10 min', median(runs.ducking), 600, renderLong, `${counts.ducking} points`);
  line('silence detection, 10 min', median(runs.silence), 600, renderLong, `${counts.silence} silences`);
  line('bare OfflineAudioContext, 60 s', renderMinute, 60, renderMinute, '');
  line('spectral noise reducer, 60 s', median(runs.denoise), 60, renderMinute, '');
} finally {
  await close();
}
