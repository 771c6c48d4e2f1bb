// The FFT module as the page loads it, and the offline effects engine against real Web Audio.
// Written with the harness's shared functions only, so it can run in any engine the harness drives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { evaluateWithLogs, launchBrowser, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';

type AudioModules = {
  fft: typeof import('@/engines/audio/fft');
  effects: typeof import('@/engines/audio/audio-effects-engine');
  profiles: typeof import('@/engines/audio/noise-profile');
  engine: typeof import('@/engines/audio/audio-engine');
  factory: typeof import('@/project/factory');
  speedEngine: typeof import('@/engines/speed/speed-engine');
  speedSound: typeof import('@/engines/audio/speed-sound');
  speedStage: typeof import('@/engines/audio/speed-sound-stage');
};

describe('audio engine in a real browser', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await browser.newPage();
    // A string, so the test runner's module transform leaves this import() alone. Workers started
    // by the page are counted.
    await page.addInitScript(`
      window.__import = (path) => import(path);
      window.__workers = 0;
      const PageWorker = window.Worker;
      window.Worker = class extends PageWorker { constructor(...args) { super(...args); window.__workers++; } };
      window.audioModules = async () => ({
        fft: await import('/src/engines/audio/fft.ts'),
        effects: await import('/src/engines/audio/audio-effects-engine.ts'),
        profiles: await import('/src/engines/audio/noise-profile.ts'),
        engine: await import('/src/engines/audio/audio-engine.ts'),
        factory: await import('/src/project/factory.ts'),
        speedEngine: await import('/src/engines/speed/speed-engine.ts'),
        speedSound: await import('/src/engines/audio/speed-sound.ts'),
        speedStage: await import('/src/engines/audio/speed-sound-stage.ts'),
      });
    `);
    await page.goto(server.url + '/tests/fixtures/blank.html');
    // The first visit lets the development server discover the modules' dependencies.
    await page.evaluate(() => (window as unknown as { audioModules(): Promise<unknown> }).audioModules());
    await page.reload();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const run = <T>(fn: () => Promise<T>): Promise<T> => evaluateWithLogs(page, page.logs, fn);

  it('loads the module from the page assets and gives the script transforms, scalar and SIMD', async () => {
    const result = await run(async () => {
      const { fft } = await (window as unknown as { audioModules(): Promise<AudioModules> }).audioModules();
      const x = Float32Array.from({ length: 2048 }, (_, i) => Math.sin(i * 0.37) + ((i * 7919) % 13) / 13 - 0.5);
      const js = new fft.FFT(2048);
      const expected = js.forward(x);
      const worst = (a: Float32Array, b: Float32Array) => a.reduce((m, v, i) => Math.max(m, Math.abs(v - b[i]!)), 0);
      const compare = (f: InstanceType<typeof fft.AcceleratedFFT>) => {
        const s = f.forward(x);
        return { useWasm: f.useWasm, forward: Math.max(worst(s.real, expected.real), worst(s.imag, expected.imag)), roundTrip: worst(f.inverse(s.real, s.imag), x) };
      };
      const loaded = await fft.loadFftModule();
      const variants: Record<string, ReturnType<typeof compare>> = {};
      for (const simd of [false, true]) {
        if (simd && !fft.supportsWasmSimd()) continue;
        const bytes = await (await fetch(fft.fftModuleUrl(simd))).arrayBuffer();
        variants[simd ? 'simd' : 'scalar'] = compare(new fft.AcceleratedFFT(2048, await fft.instantiateFftModule(bytes)));
      }
      return { loaded: loaded !== null, shared: compare(fft.getSharedFFT(2048)), variants, simd: fft.supportsWasmSimd() };
    });
    expect(result.loaded).toBe(true);
    for (const r of [result.shared, ...Object.values(result.variants)]) {
      expect(r.useWasm).toBe(true);
      expect(r.forward).toBeLessThan(1e-3);
      expect(r.roundTrip).toBeLessThan(1e-5);
    }
    expect(Object.keys(result.variants)).toEqual(result.simd ? ['scalar', 'simd'] : ['scalar']);
  });

  it('renders effect chains offline with their clamps', async () => {
    const result = await run(async () => {
      const { effects } = await (window as unknown as { audioModules(): Promise<AudioModules> }).audioModules();
      const engine = new effects.AudioEffectsEngine();
      await engine.initialize(new OfflineAudioContext(1, 1, 48000) as unknown as AudioContext);
      const impulse = new AudioBuffer({ numberOfChannels: 1, length: 48000, sampleRate: 48000 });
      impulse.getChannelData(0)[0] = 0.2;
      const fx = (type: string, params: Record<string, unknown>, enabled = true) => ({ id: type, type, params, enabled });
      const none = await engine.applyEffectChain(impulse, [fx('gain', { value: 2 }, false)]);
      const gain = await engine.applyEffectChain(impulse, [fx('eq', { bands: [] }), fx('pan', { value: 1 }), fx('gain', { value: 9 })]);
      const reverb = await engine.applyEffectChain(impulse, [fx('reverb', { preDelay: 250, dryLevel: 0, wetLevel: 1, roomSize: 0 })]);
      const firstSound = reverb.buffer.getChannelData(0).findIndex((v) => Math.abs(v) > 1e-6);
      return { same: none.buffer === impulse, applied: gain.appliedEffects, peak: gain.buffer.getChannelData(0)[0], firstSound, reverbApplied: reverb.appliedEffects };
    });
    expect(result.same).toBe(true);
    expect(result.applied).toEqual(['gain']);
    expect(result.peak).toBeCloseTo(0.8, 6);
    expect(result.reverbApplied).toEqual(['reverb']);
    expect(result.firstSound).toBeGreaterThanOrEqual(4800);
    expect(result.firstSound).toBeLessThan(4810);
  });

  it('measures loudness, mixes buffers, applies single effects unclamped and lists the channels', async () => {
    const result = await run(async () => {
      const { engine: engineModule, factory } = await (window as unknown as { audioModules(): Promise<AudioModules> }).audioModules();
      const engine = new engineModule.AudioEngine();
      const tone = (amplitude: number, seconds = 1, channels = 1) => {
        const b = new AudioBuffer({ numberOfChannels: channels, length: seconds * 48000, sampleRate: 48000 });
        for (let c = 0; c < channels; c++) b.getChannelData(c).forEach((_, i, a) => (a[i] = amplitude * Math.sin((2 * Math.PI * 1000 * i) / 48000)));
        return b;
      };
      const round = (x: number) => Math.round(x * 100) / 100;
      const loud = engine.measureLoudness(tone(0.5));
      const silence = engine.measureLoudness(tone(0));
      const empty = engine.mixTracks([]);
      const a = tone(1, 1, 2);
      const b = tone(0.25, 2, 2);
      const mixed = engine.mixTracks([a, b], [0.5], [-2]);
      const at = 12; // a sample where the tone is not 0
      const nine = await engine.applyEffect(tone(0.1), { id: 'g', type: 'gain', enabled: true, params: { value: 9 } });
      const project = factory.createDefaultProject('Channels');
      return {
        loudness: [loud.integrated, loud.shortTerm, loud.momentary, loud.truePeak, loud.range].map(round),
        silence: [silence.integrated, silence.truePeak].map(round),
        empty: [empty.length, empty.getChannelData(0).every((v) => v === 0)],
        mixed: { length: mixed.length, left: mixed.getChannelData(0)[at]!, right: mixed.getChannelData(1)[at]!, a: a.getChannelData(0)[at]!, b: b.getChannelData(0)[at]!, tail: mixed.getChannelData(0)[48000 + at]! },
        nine: nine.getChannelData(0)[at]! / tone(0.1).getChannelData(0)[at]!,
        channels: engine.getChannelStates(project).map((c) => [c.volume, c.pan, c.peakLevel, c.rmsLevel]),
        tracks: project.timeline.tracks.filter((t) => t.type === 'audio' || t.type === 'video').length,
      };
    });
    expect(result.loudness).toEqual([-9.72, -9.72, -9.72, -6.02, 10]);
    expect(result.silence).toEqual([-80.69, -80]);
    expect(result.empty).toEqual([48000, true]);
    // a at −6 dB hard left (both its sides on the left), b at unity on both sides, for b's length.
    expect(result.mixed.length).toBe(96000);
    expect(result.mixed.left).toBeCloseTo(0.5 * result.mixed.a * 2 + result.mixed.b, 5);
    expect(result.mixed.right).toBeCloseTo(result.mixed.b, 5);
    expect(result.mixed.tail).toBeCloseTo(result.mixed.b, 5);
    expect(result.nine).toBeCloseTo(9, 5);
    expect(result.channels).toHaveLength(result.tracks);
    for (const c of result.channels) expect(c).toEqual([1, 0, 0, 0]);
  });

  it('hands the decoder only media that may have sound: a picture and a video whose probe found none stay out of the mix', async () => {
    const result = await run(async () => {
      const { engine: engineModule, factory } = await (window as unknown as { audioModules(): Promise<AudioModules> }).audioModules();
      const tone = new AudioBuffer({ numberOfChannels: 2, length: 48000, sampleRate: 48000 });
      for (let c = 0; c < 2; c++) tone.getChannelData(c).fill(0.25);
      const decoded: string[] = [];
      const engine = new engineModule.AudioEngine({ decodeAudio: async (item) => (decoded.push(item.id), tone) });
      await engine.initialize();
      const project = factory.createDefaultProject('Kinds');
      const item = (id: string, type: string, hasAudio: boolean) => ({ id, name: id, type, blob: new Blob(['x']), metadata: { duration: 1, hasAudio, channels: hasAudio ? 2 : 0 } });
      project.mediaLibrary.items = [item('still', 'image', false), item('mute', 'video', false), item('sound', 'video', true)] as never;
      const clip = (id: string, start: number) =>
        ({ id: `c-${id}`, mediaId: id, trackId: 'v', startTime: start, duration: 1, inPoint: 0, outPoint: 1, effects: [], audioEffects: [], keyframes: [], volume: 1 }) as never as import('@/project/types').Clip;
      project.timeline.tracks = [{ id: 'v', type: 'video', name: 'V', clips: [clip('still', 0), clip('mute', 1), clip('sound', 2)], transitions: [], locked: false, hidden: false, muted: false, solo: false }];
      const mix = await engine.renderAudio(project, 0, 3);
      const at = (t: number) => mix.buffer.getChannelData(0)[t * 48000 + 100]!;
      engine.dispose();
      return { decoded, levels: [at(0), at(1), at(2)] };
    });
    expect(result.decoded).toEqual(['sound']);
    expect(result.levels[0]).toBe(0);
    expect(result.levels[1]).toBe(0);
    expect(result.levels[2]).toBeCloseTo(0.25, 3);
  });

  it.each([
    { name: '2× with Pitch Correct keeps 1 kHz in a 1 s clip', fields: { outPoint: 2, speed: 2, pitchCorrection: true }, duration: 1, rate: 0.0417 },
    { name: '2× without it doubles the pitch', fields: { outPoint: 2, speed: 2, pitchCorrection: false }, duration: 1, rate: 0.0833 },
    {
      name: 'a ramp with Pitch Correct keeps 1 kHz in every quarter second',
      fields: { outPoint: 2, pitchCorrection: true, speedKeyframes: [{ id: 'a', time: 0, speed: 0.5, easing: 'linear' }, { id: 'b', time: 1, speed: 3, easing: 'linear' }, { id: 'c', time: 2, speed: 1, easing: 'linear' }] },
      duration: null,
      rate: 0.0417,
    },
  ])('the mixdown of a 1 kHz tone: $name', async ({ fields, duration, rate }) => {
    await page.evaluate((f) => void ((window as unknown as { __clipFields: unknown }).__clipFields = f), fields);
    const result = await run(async () => {
      const fields = (window as unknown as { __clipFields: Record<string, unknown> }).__clipFields;
      const { engine: engineModule, factory } = await (window as unknown as { audioModules(): Promise<AudioModules> }).audioModules();
      const speed = await (window as unknown as { __import(p: string): Promise<typeof import('@/project/speed')> }).__import('/src/project/speed.ts');
      const tone = new AudioBuffer({ numberOfChannels: 2, length: 2 * 48000, sampleRate: 48000 });
      for (let c = 0; c < 2; c++) tone.getChannelData(c).forEach((_, i, a) => (a[i] = 0.5 * Math.sin((2 * Math.PI * 1000 * i) / 48000)));
      const engine = new engineModule.AudioEngine({ decodeAudio: async () => tone });
      await engine.initialize();
      const project = factory.createDefaultProject('Tone');
      project.mediaLibrary.items = [{ id: 'm', name: 'tone', type: 'audio', blob: new Blob(['x']), metadata: { duration: 2, sampleRate: 48000, channels: 2, hasAudio: true } } as never];
      const clip = { id: 'c', mediaId: 'm', trackId: 'a', startTime: 0, inPoint: 0, effects: [], audioEffects: [], keyframes: [], volume: 1, transform: undefined, ...fields } as never as import('@/project/types').Clip;
      clip.duration = speed.playbackDuration(clip);
      project.timeline.tracks = [{ id: 'a', type: 'audio', name: 'A', clips: [clip], transitions: [], locked: false, hidden: false, muted: false, solo: false }];
      const mix = await engine.renderAudio(project, 0, clip.duration);
      const data = mix.buffer.getChannelData(0);
      const rates: number[] = [];
      for (let at = 0; at + 12000 <= data.length; at += 12000) {
        let crossings = 0;
        for (let i = at + 1; i < at + 12000; i++) if (data[i - 1]! < 0 !== data[i]! < 0) crossings++;
        rates.push(crossings / 12000);
      }
      engine.dispose();
      return { duration: clip.duration, rates };
    });
    if (duration !== null) expect(result.duration).toBeCloseTo(duration, 6);
    // Zero crossings per sample, as ffmpeg's astats gives them: 2 per period.
    for (const r of result.rates) expect(Math.abs(r / rate - 1), JSON.stringify(result)).toBeLessThan(0.03);
  });

  it('denoises with a learned profile in a worker, and keeps the input when the profile would ruin it', async () => {
    const result = await run(async () => {
      const { effects, profiles } = await (window as unknown as { audioModules(): Promise<AudioModules> }).audioModules();
      const engine = new effects.AudioEffectsEngine();
      await engine.initialize(new AudioContext({ sampleRate: 48000 }));
      const rate = 48000;
      let seed = 5;
      const gauss = () => {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        const u = seed / 4294967296;
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        return 0.05 * Math.sqrt(-2 * Math.log(1 - u)) * Math.cos((2 * Math.PI * seed) / 4294967296);
      };
      const make = (seconds: number, toneAmplitude: number) => {
        const b = new AudioBuffer({ numberOfChannels: 2, length: seconds * rate, sampleRate: rate });
        const data = Float32Array.from({ length: b.length }, (_, i) => toneAmplitude * Math.sin((2 * Math.PI * 1000 * i) / rate) + gauss());
        b.copyToChannel(data, 0);
        b.copyToChannel(data, 1);
        return b;
      };
      const snr = (b: AudioBuffer) => {
        const x = b.getChannelData(0);
        let ss = 0, sc = 0, n = 0;
        for (let i = 4096; i < x.length - 4096; i++, n++) {
          ss += x[i]! * Math.sin((2 * Math.PI * 1000 * i) / rate);
          sc += x[i]! * Math.cos((2 * Math.PI * 1000 * i) / rate);
        }
        const a = (2 * ss) / n, c = (2 * sc) / n;
        let fit = 0, rest = 0;
        for (let i = 4096; i < x.length - 4096; i++) {
          const f = a * Math.sin((2 * Math.PI * 1000 * i) / rate) + c * Math.cos((2 * Math.PI * 1000 * i) / rate);
          fit += f * f;
          rest += (x[i]! - f) ** 2;
        }
        return 10 * Math.log10(fit / rest);
      };
      const learned = profiles.serializeNoiseProfile(await engine.learnNoiseProfile(make(1, 0), 'room'));
      const input = make(2, 0.2);
      const cleaned = await engine.applyNoiseReductionWithProfileData(input, learned, 0.92, 'whiteNoise', -56);
      // Finite as stored, beyond single precision once converted: the spectral result is not finite.
      const loudProfile = { ...learned, magnitudes: learned.magnitudes.map(() => 1e39) };
      const kept = await engine.applyNoiseReductionWithProfileData(input, loudProfile, 1, 'balanced', -40);
      return { gain: snr(cleaned) - snr(input), workers: (window as unknown as { __workers: number }).__workers, kept: kept === input };
    });
    expect(result.workers).toBeGreaterThan(0);
    expect(result.gain).toBeGreaterThan(18); // measured 24.3 dB from an input SNR of 9 dB
    expect(result.kept).toBe(true);
  });

  it('stretches a clip on an eased speed curve in workers to the very samples the page renders', async () => {
    const result = await run(async () => {
      const { speedSound, speedStage } = await (window as unknown as { audioModules(): Promise<AudioModules> }).audioModules();
      const rate = 48000;
      const span = [0, 1].map((c) => Float32Array.from({ length: 5 * rate }, (_, i) => 0.3 * Math.sin((2 * Math.PI * (440 + 110 * c) * i) / rate)));
      const clip = {
        inPoint: 0,
        outPoint: 5,
        speed: 1,
        pitchCorrection: true,
        speedKeyframes: [
          { id: 'a', time: 0, speed: 1, easing: 'easeInOutCubic' },
          { id: 'b', time: 2, speed: 0.4, easing: 'easeOutQuad' },
          { id: 'c', time: 5, speed: 1.5, easing: 'linear' },
        ],
      };
      const length = 8 * rate;
      const before = (window as unknown as { __workers: number }).__workers;
      const here = speedSound.renderSpeedSound(span, clip, rate, length);
      // Two at once, as a mix prepares its clips side by side.
      const [there, again] = await Promise.all([speedStage.renderSpeedSoundOffThread(span, clip, rate, length), speedStage.renderSpeedSoundOffThread(span, clip, rate, length)]);
      const differ = (a: Float32Array[], b: Float32Array[]) => a.reduce((n, c, k) => n + c.reduce((m, v, i) => m + (v === b[k]![i] ? 0 : 1), 0), 0);
      return { workers: (window as unknown as { __workers: number }).__workers - before, differ: differ(here, there) + differ(here, again), heard: here[0]!.some((v) => v !== 0) };
    });
    expect(result).toEqual({ workers: expect.any(Number), differ: 0, heard: true });
    expect(result.workers).toBeGreaterThan(0);
  });
});
