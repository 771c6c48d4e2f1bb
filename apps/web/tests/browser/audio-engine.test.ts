// The FFT module as the page loads it, and the offline effects engine against real Web Audio.
// Written with the harness's shared functions only, so it can run in any engine the harness drives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { evaluateWithLogs, launchBrowser, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';

type AudioModules = {
  fft: typeof import('@/engines/audio/fft');
  effects: typeof import('@/engines/audio/audio-effects-engine');
  profiles: typeof import('@/engines/audio/noise-profile');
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
});
