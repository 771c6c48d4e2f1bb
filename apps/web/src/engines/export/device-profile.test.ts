// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import {
  BENCHMARK_MAX_AGE_MS,
  DEVICE_PROFILE_KEY,
  estimateExportTime,
  formatDeviceSummary,
  formatDuration,
  getDeviceProfile,
  getCodecRecommendations,
  gpuTierOf,
  overallTierOf,
  platformOf,
  probeEncoder,
  encodesOnHardware,
  confirmHardwareEncoding,
  ENCODER_PROBES,
  readStoredBenchmark,
  readStoredExportSpeeds,
  recordExportSpeed,
  measuredFileBytes,
  rendererDetailName,
  saveBenchmarkResult,
  shouldRecommendBenchmark,
  type DeviceProfile,
  type EncoderSupport,
} from './device-profile';

const none: EncoderSupport = { hardware: false, supported: false };
const software: EncoderSupport = { hardware: false, supported: true };
const hardware: EncoderSupport = { hardware: true, supported: true };

function profile(overrides: Partial<DeviceProfile> = {}): DeviceProfile {
  return {
    cpu: { cores: 8, tier: 'high' },
    memory: { gb: 8, tier: 'high' },
    gpu: { vendor: 'x', renderer: 'Unknown', tier: 'high', hasHardwareEncoding: true },
    encoding: { h264: hardware, h265: software, vp9: software, av1: none },
    platform: { os: 'Linux', browser: 'Chrome', isMobile: false },
    overallTier: 'high',
    ...overrides,
  };
}

const ANGLE_INTEL = 'ANGLE (Intel, Intel(R) UHD Graphics 630 Direct3D11 vs_5_0 ps_5_0, D3D11)';

describe('export-time estimate', () => {
  it.each([
    [59.6, '~60 seconds'],
    [12.4, '~12 seconds'],
    [90, '~1m 30s'],
    [119.6, '~2 minutes'],
    [60, '~1 minute'],
    [120, '~2 minutes'],
    [240, '~4 minutes'],
    [3725, '~1h 2m'],
    [3599.7, '~1h 0m'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    // 1800 frames at 120 fps (hardware, high): the Part's own example.
    { name: '60 s of 1080p30 H.264, hardware, high', device: {}, request: { width: 1920, height: 1080, codec: 'h264' }, seconds: 15, text: '~15 seconds' },
    // 30 fps (software, mid) × 0.25 for 4K: 7.5 fps.
    { name: '4K H.264, software, mid', device: { overallTier: 'mid' as const, encoding: { h264: software, h265: none, vp9: none, av1: none } }, request: { width: 3840, height: 2160, codec: 'h264' }, seconds: 240, text: '~4 minutes' },
    // 12 fps (VP9 software, high table row is 20) × 1.5 for 720p: 30 fps.
    { name: '720p VP9, software, high', device: {}, request: { width: 1280, height: 720, codec: 'vp9' }, seconds: 60, text: '~1 minute' },
    // An unlisted size by pixels: 1080 × 1920 counts 1 → 120 fps.
    { name: 'vertical 1080p H.264, hardware, high', device: {}, request: { width: 1080, height: 1920, codec: 'h264' }, seconds: 15, text: '~15 seconds' },
    // ProRes is not in the table: 15 fps.
    { name: 'ProRes', device: {}, request: { width: 1920, height: 1080, codec: 'prores' }, seconds: 120, text: '~2 minutes' },
  ])('without a measurement, estimates from the speed table: $name', ({ device, request, seconds, text }) => {
    const estimate = estimateExportTime(profile(device), { ...request, frameRate: 30, duration: 60 });
    expect(estimate).toMatchObject({ confidence: 'estimated', formatted: text });
    expect(estimate!.seconds).toBeCloseTo(seconds);
    expect(estimateExportTime(profile(device), { ...request, frameRate: 30, duration: 0 })).toBeNull();
  });

  it("takes this machine's last export of the codec over the benchmark, scaled by output pixels", () => {
    const values = new Map<string, string>();
    const storage = { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v) };
    const now = Date.now();
    // 60 s of 1080p30 written in 600 s: 3 frames a second; VP9 came out at twice its bit rate.
    recordExportSpeed({ codec: 'h264', width: 1920, height: 1080, frames: 1800, seconds: 600, duration: 60, fileBytes: 15e6, bitrateKbps: 1000 }, storage, now);
    recordExportSpeed({ codec: 'vp9', width: 1280, height: 720, frames: 300, seconds: 100, duration: 10, fileBytes: 2.5e6, bitrateKbps: 1000 }, storage, now);
    recordExportSpeed({ codec: 'av1', width: 1920, height: 1080, frames: 10, seconds: 50, duration: 1, fileBytes: 1e5, bitrateKbps: 1000 }, storage, now);
    const speeds = readStoredExportSpeeds(storage, now);
    expect(Object.keys(speeds).sort()).toEqual(['h264', 'vp9']); // 10 frames say more about the start than the speed
    const benchmark = { framesPerSecond: 80, codec: 'h264' as const, resolution: { width: 1920, height: 1080 }, testedAt: now };
    const measured = profile({ benchmark, exportSpeeds: speeds });
    // 10 s of 720p30 at the 1080p run's pixel rate: 300 × 1280 × 720 / (3 × 1920 × 1080) s.
    const h264 = estimateExportTime(measured, { width: 1280, height: 720, frameRate: 30, duration: 10, codec: 'h264' });
    expect(h264).toMatchObject({ confidence: 'measured', formatted: '~44 seconds' });
    expect(h264!.seconds).toBeCloseTo((300 * 1280 * 720) / (3 * 1920 * 1080));
    // A codec never exported here falls back to the benchmark: 300 frames at 80 × 0.4 fps.
    expect(estimateExportTime(measured, { width: 1920, height: 1080, frameRate: 30, duration: 10, codec: 'h265' })!.seconds).toBeCloseTo(300 / 32);
    expect(measuredFileBytes(measured, 'vp9', 4000, 10)).toBeCloseTo(2 * 4000 * 1000 * 10 / 8);
    expect(measuredFileBytes(measured, 'h265', 4000, 10)).toBeNull();
    // A week later the speeds are gone; unreadable storage gives none.
    expect(readStoredExportSpeeds(storage, now + BENCHMARK_MAX_AGE_MS)).toEqual({});
    values.set(DEVICE_PROFILE_KEY, '{bad');
    expect(readStoredExportSpeeds(storage, now)).toEqual({});
  });

  it('an export finished after the profile was read shows in the next profile the screens get', async () => {
    localStorage.removeItem(DEVICE_PROFILE_KEY);
    const before = await getDeviceProfile(true);
    const request = { width: 1920, height: 1080, frameRate: 30, duration: 10, codec: 'h264' };
    expect(estimateExportTime(before, request)?.confidence).toBe('estimated');
    recordExportSpeed({ codec: 'h264', width: 1920, height: 1080, frames: 300, seconds: 20, duration: 10, fileBytes: 1e7, bitrateKbps: 8000 });
    const after = await getDeviceProfile();
    expect(after).not.toBe(before);
    expect(estimateExportTime(after, request)).toMatchObject({ confidence: 'measured', seconds: expect.closeTo(20) });
    // and from storage, for the next start of the editor
    expect(estimateExportTime(await getDeviceProfile(true), request)?.seconds).toBeCloseTo(20);
    localStorage.removeItem(DEVICE_PROFILE_KEY);
  });

  it('converts a measured benchmark to the requested codec, size and complexity', () => {
    const measured = profile({ benchmark: { framesPerSecond: 80, codec: 'h264', resolution: { width: 1920, height: 1080 }, testedAt: Date.now() } });
    const estimate = estimateExportTime(measured, { width: 3840, height: 2160, frameRate: 8, duration: 10, codec: 'h265' });
    expect(estimate!.seconds).toBeCloseTo(10); // 80 × 0.25 × 0.4 = 8 fps
    expect(estimate!.confidence).toBe('measured');
    const busy = estimateExportTime(measured, { width: 1920, height: 1080, frameRate: 30, duration: 10, codec: 'h264', hasEffects: true, hasTransitions: true, trackCount: 4 });
    expect(busy!.seconds).toBeCloseTo(300 / (80 * 0.7 * 0.85 * 0.8));
  });
});

describe('device profile', () => {
  it('summarises and rates an ANGLE renderer', () => {
    expect(formatDeviceSummary(profile({ gpu: { vendor: 'x', renderer: ANGLE_INTEL, tier: 'low', hasHardwareEncoding: false } }))).toBe('Intel · 8 cores');
    expect(gpuTierOf(ANGLE_INTEL)).toBe('low');
    expect(gpuTierOf('NVIDIA GeForce RTX 3080')).toBe('high');
    expect(gpuTierOf('Intel UHD 620')).toBe('mid');
    expect(rendererDetailName(ANGLE_INTEL)).toBe('Intel, Intel(R) UHD Graphics 630');
    expect(formatDeviceSummary(profile())).toBe('8 cores');
    // WebKit's stand-in name says nothing of a Linux machine's adapter; on a Mac it is the adapter.
    expect(formatDeviceSummary(profile({ gpu: { vendor: 'Apple Inc.', renderer: 'Apple GPU', tier: 'low', hasHardwareEncoding: true } }))).toBe('8 cores');
    expect(formatDeviceSummary(profile({ gpu: { vendor: 'Apple Inc.', renderer: 'Apple GPU', tier: 'low', hasHardwareEncoding: true }, platform: { os: 'macOS', browser: 'Safari', isMobile: false } }))).toBe('Apple GPU · 8 cores');
  });

  it('reads the platform from the user agent, in order', () => {
    expect(platformOf('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156 Safari/537.36')).toEqual({ os: 'Linux', browser: 'Chrome', isMobile: false });
    expect(platformOf('Mozilla/5.0 (Linux; Android 14) Chrome/1 Mobile')).toMatchObject({ os: 'Linux', isMobile: true });
    expect(platformOf('Mozilla/5.0 (Windows NT 10.0) Chrome/1 Edg/1').browser).toBe('Edge');
    expect(platformOf('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 Version/18 Safari/605.1.15').browser).toBe('Safari');
    expect(overallTierOf('low', 'mid', 'high')).toBe('mid');
    expect(overallTierOf('high', 'high', 'mid')).toBe('high');
  });

  it('recommends codecs, recommended first', () => {
    const list = getCodecRecommendations(profile({ encoding: { h264: software, h265: hardware, vp9: software, av1: hardware } }), { width: 1920, height: 1080 });
    expect(list.map((r) => [r.codec, r.recommended])).toEqual([
      ['h264', true],
      ['h265', true],
      ['av1', true],
      ['vp9', false],
    ]);
    expect(list[0]).toMatchObject({ reason: 'Fast software encoding', speedRating: 'medium' });
    const large = getCodecRecommendations(profile({ encoding: { h264: hardware, h265: hardware, vp9: none, av1: none } }), { width: 2560, height: 1440 });
    expect(large.find((r) => r.codec === 'h265')!.recommended).toBe(false);
  });

  it('probes an encoder twice and tells hardware from software', async () => {
    const seen: string[] = [];
    const encoder = {
      isConfigSupported: (config: VideoEncoderConfig) => {
        seen.push(config.hardwareAcceleration!);
        return Promise.resolve({ supported: config.hardwareAcceleration === 'prefer-software', config });
      },
    };
    expect(await probeEncoder('avc1.42001E', encoder)).toEqual({ hardware: false, supported: true, maxResolution: { width: 1920, height: 1080 } });
    expect(seen.sort()).toEqual(['prefer-hardware', 'prefer-software']);
    expect(await probeEncoder('x', null)).toEqual(none);
    expect(await probeEncoder('x', { isConfigSupported: () => Promise.reject(new Error('no')) })).toEqual(none);
  });

  describe('hardware encoding is shown only after a real encode', () => {
    type Behaviour = 'works' | 'error-callback' | 'throws-on-configure' | 'no-output' | 'flush-rejects';
    const encoderThat = (behaviour: Behaviour) =>
      class {
        state = 'unconfigured';
        constructor(private readonly init: VideoEncoderInit) {}
        configure(config: VideoEncoderConfig) {
          expect(config.hardwareAcceleration).toBe('prefer-hardware');
          if (behaviour === 'throws-on-configure') throw new DOMException('unsupported', 'NotSupportedError');
          this.state = 'configured';
        }
        encode() {
          if (behaviour === 'works' || behaviour === 'flush-rejects') this.init.output({ byteLength: 1200 } as EncodedVideoChunk);
          if (behaviour === 'error-callback') this.init.error(new DOMException('Encoding failed', 'EncodingError'));
        }
        flush() {
          return behaviour === 'flush-rejects' ? Promise.reject(new Error('closed')) : Promise.resolve();
        }
        close() {
          this.state = 'closed';
        }
      } as unknown as typeof VideoEncoder;
    const frames: { closed: boolean }[] = [];
    const makeFrame = () => {
      const frame = { closed: false, close: () => void (frame.closed = true) };
      frames.push(frame);
      return frame as unknown as VideoFrame;
    };

    it.each<[Behaviour, boolean]>([
      ['works', true],
      ['error-callback', false],
      ['throws-on-configure', false],
      ['no-output', false],
      ['flush-rejects', false],
    ])('an encoder that %s counts as hardware: %s', async (behaviour, expected) => {
      frames.length = 0;
      expect(await encodesOnHardware('avc1.42001E', { Encoder: encoderThat(behaviour), makeFrame })).toBe(expected);
      expect(frames.every((f) => f.closed)).toBe(true);
    });

    it('without an encoder or frames there is no hardware; a probe that says hardware loses it when its check fails', async () => {
      expect(await encodesOnHardware('avc1.42001E', { Encoder: null })).toBe(false);
      expect(await encodesOnHardware('avc1.42001E', { Encoder: encoderThat('works'), makeFrame: null })).toBe(false);
      const claimed = { hardware: true, supported: true };
      const checked: string[] = [];
      const confirmed = await confirmHardwareEncoding({ h264: claimed, h265: claimed, vp9: { hardware: false, supported: true }, av1: claimed }, async (codec) => {
        checked.push(codec);
        return codec === ENCODER_PROBES.h265;
      });
      expect(Object.fromEntries(Object.entries(confirmed).map(([codec, probe]) => [codec, probe.hardware]))).toEqual({ h264: false, h265: true, vp9: false, av1: false });
      expect(checked).toEqual([ENCODER_PROBES.h264, ENCODER_PROBES.h265, ENCODER_PROBES.av1]);
    });
  });

  it('keeps a benchmark for 7 days', () => {
    const values = new Map<string, string>();
    const storage = { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v) };
    const now = Date.now();
    saveBenchmarkResult({ framesPerSecond: 80, codec: 'h264', resolution: { width: 1920, height: 1080 }, testedAt: now - 8 * 24 * 3600 * 1000 }, storage);
    expect(readStoredBenchmark(storage, now)).toBeUndefined();
    saveBenchmarkResult({ framesPerSecond: 80, codec: 'h264', resolution: { width: 1920, height: 1080 }, testedAt: now - 1000 }, storage);
    expect(readStoredBenchmark(storage, now)?.framesPerSecond).toBe(80);
    values.set(DEVICE_PROFILE_KEY, '{bad');
    expect(readStoredBenchmark(storage, now)).toBeUndefined();
    expect(shouldRecommendBenchmark(profile(), now)).toBe(true);
    const old = profile({ benchmark: { framesPerSecond: 1, codec: 'h264', resolution: { width: 1, height: 1 }, testedAt: now - BENCHMARK_MAX_AGE_MS - 1 } });
    expect(shouldRecommendBenchmark(old, now)).toBe(true);
    expect(shouldRecommendBenchmark({ ...old, benchmark: { ...old.benchmark!, testedAt: now } }, now)).toBe(false);
  });
});
