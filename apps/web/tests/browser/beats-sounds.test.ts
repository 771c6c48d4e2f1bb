// The beat kernel module as the page loads it against the script kernel, and the sound generator
// against real offline Web Audio, in every engine the harness drives (the shell lane included).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';

type Modules = {
  kernels: typeof import('@/engines/beats/signal-kernel');
  beats: typeof import('@/engines/beats/beat-detection-engine');
  sounds: typeof import('@/engines/sound-library/sound-generator');
  library: typeof import('@/engines/sound-library/sound-library-engine');
};

describe('beat kernel and sound generator in a real engine', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openModulePage({
      kernels: '/src/engines/beats/signal-kernel.ts',
      beats: '/src/engines/beats/beat-detection-engine.ts',
      sounds: '/src/engines/sound-library/sound-generator.ts',
      library: '/src/engines/sound-library/sound-library-engine.ts',
    });
  });
  afterAll(() => page?.close());

  const run = <T>(fn: () => Promise<T>): Promise<T> => page.run(fn);

  it('loads the module from the page assets and gives the analysis of the script kernel', async () => {
    const result = await run(async () => {
      const { kernels, beats } = window as unknown as Modules;
      const rate = 48000;
      const samples = new Float32Array(8 * rate);
      for (let i = 0; i < samples.length; i++) samples[i] = ((i * 7919) % 101) / 101e4;
      for (let t = 0.1; t < 8; t += 0.5) for (let k = 0; k < 960; k++) samples[Math.round(t * rate) + k]! += Math.sin(k * 0.7) * Math.exp(-k / 240);
      const buffer = { duration: 8, sampleRate: rate, getChannelData: () => samples };
      const loaded = await kernels.loadBeatsKernel();
      const frames = Math.floor((samples.length - 2048) / 512);
      const energies = kernels.scriptKernel.computeRMSEnergies(samples, 2048, 512, frames);
      const same = (a: ArrayLike<number>, b: ArrayLike<number>) => a.length === b.length && Array.from(a).every((v, i) => Object.is(v, b[i]));
      const script = new beats.BeatDetectionEngine({}, kernels.scriptKernel).analyzeAudioBuffer(buffer);
      return {
        accelerated: loaded?.accelerated ?? false,
        energies: loaded ? same(loaded.computeRMSEnergies(samples, 2048, 512, frames), energies) : false,
        median: loaded?.calculateMedian(energies) === kernels.scriptKernel.calculateMedian(energies),
        analysis: JSON.stringify(new beats.BeatDetectionEngine({}, loaded!).analyzeAudioBuffer(buffer)) === JSON.stringify(script),
        bpm: script.bpm,
      };
    });
    expect(result).toEqual({ accelerated: true, energies: true, median: true, analysis: true, bpm: 120 });
  });

  it('renders a click to a 14,156-byte WAV that decodes back to 3528 frames', async () => {
    const result = await run(async () => {
      const { sounds } = window as unknown as Modules;
      const generator = new sounds.SoundGenerator();
      const click = await generator.generateClick('sfx-ui-click-1', 'Click');
      const decoded = await new OfflineAudioContext(2, 1, 44100).decodeAudioData(await click.blob.arrayBuffer());
      const peak = decoded.getChannelData(0).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      generator.dispose();
      return { bytes: click.blob.size, frames: decoded.length, audible: peak > 0.1 };
    });
    expect(result).toEqual({ bytes: 14156, frames: 3528, audible: true });
  });

  it('a preview asked for while another is fetching, and a stop: every source started is stopped', async () => {
    const result = await run(async () => {
      const { library } = window as unknown as Modules;
      // Two seconds of a tone as a 16-bit mono WAV, behind a blob URL.
      const wav = (hz: number) => {
        const rate = 48000;
        const frames = 2 * rate;
        const view = new DataView(new ArrayBuffer(44 + frames * 2));
        const text = (at: number, s: string) => [...s].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
        text(0, 'RIFF');
        view.setUint32(4, 36 + frames * 2, true);
        text(8, 'WAVEfmt ');
        view.setUint32(16, 16, true);
        view.setUint16(20, 1, true);
        view.setUint16(22, 1, true);
        view.setUint32(24, rate, true);
        view.setUint32(28, rate * 2, true);
        view.setUint16(32, 2, true);
        view.setUint16(34, 16, true);
        text(36, 'data');
        view.setUint32(40, frames * 2, true);
        for (let i = 0; i < frames; i++) view.setInt16(44 + i * 2, Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / rate)), true);
        return URL.createObjectURL(new Blob([view.buffer], { type: 'audio/wav' }));
      };
      const item = (id: string, hz: number) => ({ id, name: id, category: 'sfx' as const, subcategory: 'tone', duration: 2, tags: [], isBuiltin: false, previewUrl: wav(hz) });
      const [a, b] = [item('a', 440), item('b', 880)];
      const live = new Set<AudioBufferSourceNode>();
      const start = AudioBufferSourceNode.prototype.start;
      const stop = AudioBufferSourceNode.prototype.stop;
      AudioBufferSourceNode.prototype.start = function (...args: Parameters<typeof start>) {
        live.add(this);
        return start.apply(this, args);
      };
      AudioBufferSourceNode.prototype.stop = function (...args: Parameters<typeof stop>) {
        live.delete(this);
        return stop.apply(this, args);
      };
      try {
        const engine = new library.SoundLibraryEngine(undefined, []);
        // Both asked for at once and stopped before either has fetched: nothing plays.
        const first = [engine.previewSound(a), engine.previewSound(b)];
        engine.stopPreview();
        await Promise.all(first);
        const afterEarlyStop = live.size;
        // Both asked for at once, then stopped once the later plays: the earlier never started.
        await Promise.all([engine.previewSound(a), engine.previewSound(b)]);
        const playing = live.size;
        engine.stopPreview();
        const afterStop = live.size;
        engine.dispose();
        return { afterEarlyStop, playing, afterStop };
      } finally {
        AudioBufferSourceNode.prototype.start = start;
        AudioBufferSourceNode.prototype.stop = stop;
      }
    });
    expect(result).toEqual({ afterEarlyStop: 0, playing: 1, afterStop: 0 });
  });
});
