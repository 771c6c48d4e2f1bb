// Driven by bench/sound-mixdown.sh. The page is served by Vite from 127.0.0.1; every other request is aborted.
// Each mix runs on a fresh audio engine (nothing prepared ahead), with the clips' sound already
// decoded (synthetic tones), so the figures are the mixdown's own: the plain mix reads each clip in
// place, the ramped one renders four clips along their speed curves first.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const before = load();
const { page, close } = await openBenchPage();
try {
  const result = await page.evaluate(async () => {
    const { AudioEngine } = await window.__import('/src/engines/audio/audio-engine.ts');
    const { createDefaultProject } = await window.__import('/src/project/factory.ts');
    const { playbackDuration } = await window.__import('/src/project/speed.ts');
    const RATE = 48000;
    const SECONDS = 60;
    const TRACKS = 8;
    // 90 s of source per track, so a ramped clip has room to run for 60 s.
    const sources = Array.from({ length: TRACKS }, (_, t) => {
      const buffer = new AudioBuffer({ numberOfChannels: 2, length: 90 * RATE, sampleRate: RATE });
      for (let c = 0; c < 2; c++) {
        const data = buffer.getChannelData(c);
        const hz = 220 * (t + 1) + c * 3;
        for (let i = 0; i < data.length; i++) data[i] = 0.1 * Math.sin((2 * Math.PI * hz * i) / RATE);
      }
      return buffer;
    });
    // A ramp 0.5× → 2× → 1× over the source span, scaled so the clip plays for 60 s.
    const ramped = (span) => ({
      inPoint: 0,
      outPoint: span,
      speed: 1,
      pitchCorrection: true,
      speedKeyframes: [
        { id: 'a', time: 0, speed: 0.5, easing: 'linear' },
        { id: 'b', time: span * 0.5, speed: 2, easing: 'linear' },
        { id: 'c', time: span, speed: 1, easing: 'linear' },
      ],
    });
    let span = 60;
    for (let i = 0; i < 30; i++) span *= SECONDS / playbackDuration(ramped(span));
    const project = (withRamps) => {
      const p = createDefaultProject('Mixdown bench', { width: 320, height: 180 });
      p.settings.sampleRate = RATE;
      p.settings.channels = 2;
      // Only the fields the mixdown reads.
      p.mediaLibrary.items = /** @type {any} */ (sources.map((_, t) => ({ id: `m${t}`, name: `tone ${t}`, type: 'audio', blob: new Blob([String(t)]), metadata: { duration: 90, sampleRate: RATE, channels: 2, hasAudio: true } })));
      p.timeline.tracks = /** @type {any} */ (sources.map((_, t) => {
        const fields = withRamps && t % 2 === 0 ? ramped(span) : { inPoint: 0, outPoint: SECONDS };
        const clip = { id: `c${t}`, mediaId: `m${t}`, trackId: `t${t}`, startTime: 0, duration: 0, effects: [], audioEffects: [], keyframes: [], volume: 0.8, ...fields };
        clip.duration = playbackDuration(clip);
        return { id: `t${t}`, type: 'audio', name: `Audio ${t}`, clips: [clip], transitions: [], locked: false, hidden: false, muted: false, solo: false };
      }));
      p.timeline.duration = SECONDS;
      return p;
    };
    const mix = async (withRamps) => {
      const engine = new AudioEngine({ decodeAudio: async (item) => sources[Number(item.id.slice(1))] });
      await engine.initialize();
      const p = project(withRamps);
      const t0 = performance.now();
      const out = await engine.renderAudio(p, 0, SECONDS);
      const seconds = (performance.now() - t0) / 1000;
      engine.dispose();
      return { seconds, length: out.buffer.length };
    };
    // One warm-up of each (the modules' first run), then one measured run of each.
    await mix(false);
    await mix(true);
    return { plain: await mix(false), ramped: await mix(true), span };
  });
  const { plain, ramped } = result;
  console.log(`Mixdown of ${8} tracks × 60 s at 48 kHz stereo in headless Chromium (one run each; load average ${before} → ${load()} on ${os.cpus().length} cores)`);
  console.log(`  plain                                 ${plain.seconds.toFixed(2)} s   ${(60 / plain.seconds).toFixed(1)}x realtime`);
  console.log(`  half the clips ramped, pitch-corrected ${ramped.seconds.toFixed(2)} s   ${(60 / ramped.seconds).toFixed(1)}x realtime   ${(plain.seconds / ramped.seconds).toFixed(2)}x the plain mix's speed`);
} finally {
  await close();
}
