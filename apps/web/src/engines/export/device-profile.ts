/**
 * What the machine can do for an export: processor cores, memory, the graphics adapter, which
 * WebCodecs video encoders exist and whether they are hardware-backed, an optional encoder benchmark
 * kept for a week, codec recommendations, the speed of this machine's last exports, and the
 * export-time estimate: from those exports where there are some, from the benchmark otherwise (both
 * "measured"), and from a table of encoder speeds by the device's kind without either ("estimated",
 * which the screens mark as a guess and offer the benchmark for).
 */

export type Tier = 'high' | 'mid' | 'low';
export type ProbedCodec = 'h264' | 'h265' | 'vp9' | 'av1';

export interface EncoderSupport {
  hardware: boolean;
  supported: boolean;
  maxResolution?: { width: number; height: number };
}

export interface BenchmarkResult {
  framesPerSecond: number;
  codec: 'h264';
  resolution: { width: number; height: number };
  testedAt: number;
}

export interface DeviceProfile {
  cpu: { cores: number; tier: Tier };
  memory: { gb: number; tier: Tier };
  gpu: { vendor: string; renderer: string; tier: Tier; hasHardwareEncoding: boolean };
  encoding: Record<ProbedCodec, EncoderSupport>;
  platform: { os: string; browser: string; isMobile: boolean };
  overallTier: Tier;
  benchmark?: BenchmarkResult;
  /** The last finished video export of each codec on this machine (kept for a week). */
  exportSpeeds?: Partial<Record<string, ExportSpeed>>;
}

/** How fast a finished video export ran here and how large its file came out against its bit rate. */
export interface ExportSpeed {
  /** Output pixels (width × height × frames) per second of the whole run. */
  pixelsPerSecond: number;
  /** The file's bits per second of timeline against the video bit rate asked for (0 when none was asked). */
  bitrateRatio: number;
  measuredAt: number;
}

/** What a finished export tells of the machine's speed. */
export interface ExportRun {
  codec: string;
  width: number;
  height: number;
  frames: number;
  /** Wall-clock seconds from its start to its end. */
  seconds: number;
  /** The timeline's length in seconds. */
  duration: number;
  fileBytes: number;
  /** The video bit rate asked for, in kbit/s. */
  bitrateKbps: number;
}

export interface BenchmarkProgress {
  phase: 'preparing' | 'rendering' | 'encoding' | 'complete';
  progress: number;
  framesProcessed: number;
  totalFrames: number;
}

export interface CodecRecommendation {
  codec: ProbedCodec;
  label: string;
  recommended: boolean;
  reason: string;
  speedRating: 'fast' | 'medium' | 'slow' | 'very-slow';
  qualityRating: 'good' | 'better' | 'best';
}

export interface ExportTimeEstimate {
  seconds: number;
  formatted: string;
  /** "measured": from a benchmark or a finished export on this machine; "estimated": from the speed table. */
  confidence: 'measured' | 'estimated';
  breakdown: { rendering: number; encoding: number; muxing: number };
}

export interface EstimateRequest {
  width: number;
  height: number;
  frameRate: number;
  duration: number;
  codec: string;
  hasEffects?: boolean;
  hasTransitions?: boolean;
  trackCount?: number;
}

export const DEVICE_PROFILE_KEY = 'vexmoor_device_profile';
export const BENCHMARK_MAX_AGE_MS = 7 * 24 * 3600 * 1000;

/**
 * H.264 at Baseline level 4.0, the lowest level whose frame size takes 1920 × 1080: Chromium turns
 * down level 3.0 ("avc1.42001E") at that size, so the probe said no and the benchmark failed.
 */
const H264_1080P = 'avc1.420028';

export const ENCODER_PROBES: Readonly<Record<ProbedCodec, string>> = Object.freeze({
  h264: H264_1080P,
  h265: 'hvc1.1.6.L93.B0',
  vp9: 'vp09.00.10.08',
  av1: 'av01.0.04M.08',
});

const PROBE = { width: 1920, height: 1080, bitrate: 5_000_000, framerate: 30 };

const GPU_HIGH = ['nvidia rtx', 'nvidia geforce rtx', 'radeon rx 6', 'radeon rx 7', 'apple m1 pro', 'apple m1 max', 'apple m2', 'apple m3', 'intel arc'];
const GPU_MID = ['nvidia gtx 1', 'nvidia geforce gtx', 'radeon rx 5', 'apple m1', 'intel iris', 'intel uhd'];

const RELATIVE_SPEED: Readonly<Record<string, number>> = Object.freeze({ h264: 1, h265: 0.4, vp9: 0.5, av1: 0.2 });

/** Encoded frames per second at 1920 × 1080 without a measurement, by codec, encoder kind and the device's tier. */
export const TABLE_SPEEDS: Readonly<Record<ProbedCodec, Readonly<Record<'hardware' | 'software', Readonly<Record<Tier, number>>>>>> = Object.freeze({
  h264: { hardware: { high: 120, mid: 90, low: 60 }, software: { high: 45, mid: 30, low: 15 } },
  h265: { hardware: { high: 60, mid: 45, low: 30 }, software: { high: 15, mid: 8, low: 4 } },
  vp9: { hardware: { high: 30, mid: 20, low: 15 }, software: { high: 20, mid: 12, low: 6 } },
  av1: { hardware: { high: 45, mid: 30, low: 20 }, software: { high: 8, mid: 4, low: 2 } },
});
/** The table speed of a codec it does not list (ProRes). */
const TABLE_SPEED_UNLISTED = 15;

const RESOLUTION_FACTORS: Readonly<Record<string, number>> = Object.freeze({ '1280x720': 1.5, '1920x1080': 1, '2560x1440': 0.6, '3840x2160': 0.25 });

/** How much faster than at 1920 × 1080 a size encodes: the listed sizes' own factor, otherwise by pixel count. */
export function resolutionFactor(width: number, height: number): number {
  return RESOLUTION_FACTORS[`${width}x${height}`] ?? (1920 * 1080) / (width * height);
}

export function tierOfCount(value: number): Tier {
  return value >= 8 ? 'high' : value >= 4 ? 'mid' : 'low';
}

export function gpuTierOf(renderer: string): Tier {
  const name = renderer.toLowerCase();
  if (GPU_HIGH.some((entry) => name.includes(entry))) return 'high';
  if (GPU_MID.some((entry) => name.includes(entry))) return 'mid';
  return 'low';
}

export function overallTierOf(cpu: Tier, memory: Tier, gpu: Tier): Tier {
  const value: Record<Tier, number> = { low: 1, mid: 2, high: 3 };
  const score = (value[cpu] + value[memory] + 1.5 * value[gpu]) / 3.5;
  return score >= 2.5 ? 'high' : score >= 1.5 ? 'mid' : 'low';
}

export function platformOf(userAgent: string): DeviceProfile['platform'] {
  const has = (text: string) => userAgent.includes(text);
  const os = has('Windows')
    ? 'Windows'
    : has('Mac')
      ? 'macOS'
      : has('Linux')
        ? 'Linux'
        : has('Android')
          ? 'Android'
          : has('iPhone') || has('iPad')
            ? 'iOS'
            : has('CrOS')
              ? 'ChromeOS'
              : 'Unknown';
  const browser =
    has('Chrome') && !has('Edg') ? 'Chrome' : has('Firefox') ? 'Firefox' : has('Safari') && !has('Chrome') ? 'Safari' : has('Edg') ? 'Edge' : 'Unknown';
  const isMobile = /Android|webOS|iPhone|iPad|iPod|BlackBerry|IEMobile|Opera Mini/i.test(userAgent);
  return { os, browser, isMobile };
}

function detectGpu(): Pick<DeviceProfile['gpu'], 'vendor' | 'renderer' | 'tier'> {
  try {
    if (typeof document === 'undefined') return { vendor: 'Unknown', renderer: 'Unknown', tier: 'low' };
    const canvas = document.createElement('canvas');
    const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl') ?? canvas.getContext('experimental-webgl')) as WebGLRenderingContext | null;
    if (!gl) return { vendor: 'Unknown', renderer: 'Unknown', tier: 'low' };
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    if (!info) return { vendor: 'Unknown', renderer: 'Unknown', tier: 'mid' };
    const vendor = String(gl.getParameter(info.UNMASKED_VENDOR_WEBGL) ?? '') || 'Unknown';
    const renderer = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? '') || 'Unknown';
    return { vendor, renderer, tier: gpuTierOf(renderer) };
  } catch {
    return { vendor: 'Unknown', renderer: 'Unknown', tier: 'low' };
  }
}

type VideoEncoderClass = { isConfigSupported(config: VideoEncoderConfig): Promise<VideoEncoderSupport> };

function videoEncoderClass(): VideoEncoderClass | null {
  return (globalThis as { VideoEncoder?: VideoEncoderClass }).VideoEncoder ?? null;
}

export async function probeEncoder(codec: string, encoder: VideoEncoderClass | null = videoEncoderClass()): Promise<EncoderSupport> {
  if (!encoder) return { hardware: false, supported: false };
  try {
    const base = { codec, ...PROBE };
    const [hardware, software] = await Promise.all([
      encoder.isConfigSupported({ ...base, hardwareAcceleration: 'prefer-hardware' }),
      encoder.isConfigSupported({ ...base, hardwareAcceleration: 'prefer-software' }),
    ]);
    return {
      hardware: hardware.supported === true && hardware.config?.hardwareAcceleration === 'prefer-hardware',
      supported: hardware.supported === true || software.supported === true,
      maxResolution: { width: PROBE.width, height: PROBE.height },
    };
  } catch {
    return { hardware: false, supported: false };
  }
}

/** How many frames the hardware check encodes, and at what size. */
export const HARDWARE_CHECK_FRAMES = 5;
const HARDWARE_CHECK_SIZE = { width: 640, height: 360 };

type FrameMaker = (index: number, timestamp: number) => VideoFrame;

export interface HardwareCheckDependencies {
  Encoder?: typeof VideoEncoder | null;
  makeFrame?: FrameMaker | null;
}

/** Frames drawn on one canvas, a different colour each, or null where the page cannot make frames. */
function canvasFrameMaker(): FrameMaker | null {
  if (typeof OffscreenCanvas === 'undefined' || typeof VideoFrame === 'undefined') return null;
  const canvas = new OffscreenCanvas(HARDWARE_CHECK_SIZE.width, HARDWARE_CHECK_SIZE.height);
  const context = canvas.getContext('2d');
  if (!context) return null;
  return (index, timestamp) => {
    context.fillStyle = `hsl(${(index * 67) % 360} 70% 50%)`;
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#fff';
    context.fillRect(40 + index * 20, 40, 120, 120);
    return new VideoFrame(canvas, { timestamp });
  };
}

/**
 * Whether the encoder really encodes a few frames when asked for hardware: an encoder's support
 * answer alone is not enough (some engines answer yes to every configuration). True only when every
 * frame was taken, the flush finished, no error was reported and encoded data came out.
 */
export async function encodesOnHardware(codec: string, deps: HardwareCheckDependencies = {}): Promise<boolean> {
  const Encoder = deps.Encoder === undefined ? (globalThis as { VideoEncoder?: typeof VideoEncoder }).VideoEncoder ?? null : deps.Encoder;
  const makeFrame = deps.makeFrame === undefined ? canvasFrameMaker() : deps.makeFrame;
  if (!Encoder || !makeFrame) return false;
  let failed = false;
  let bytes = 0;
  let encoder: VideoEncoder | null = null;
  try {
    encoder = new Encoder({
      output: (chunk) => {
        bytes += chunk.byteLength;
      },
      error: () => {
        failed = true;
      },
    });
    encoder.configure({ codec, ...HARDWARE_CHECK_SIZE, bitrate: 1_000_000, framerate: 30, hardwareAcceleration: 'prefer-hardware' });
    for (let i = 0; i < HARDWARE_CHECK_FRAMES; i++) {
      const frame = makeFrame(i, Math.round((i * 1_000_000) / 30));
      try {
        encoder.encode(frame, { keyFrame: i === 0 });
      } finally {
        frame.close();
      }
    }
    await encoder.flush();
  } catch {
    failed = true;
  } finally {
    try {
      if (encoder && encoder.state !== 'closed') encoder.close();
    } catch {
      // already closed by its error
    }
  }
  return !failed && bytes > 0;
}

/** The probes with `hardware` kept only for the codecs whose hardware check encodes for real. */
export async function confirmHardwareEncoding(
  probes: Record<ProbedCodec, EncoderSupport>,
  check: (codec: string) => Promise<boolean> = encodesOnHardware,
): Promise<Record<ProbedCodec, EncoderSupport>> {
  const confirmed = { ...probes };
  // One after another: hardware encoders are few, and a check should not wait on another's session.
  for (const codec of Object.keys(probes) as ProbedCodec[]) {
    if (probes[codec].hardware && !(await check(ENCODER_PROBES[codec]))) confirmed[codec] = { ...probes[codec], hardware: false };
  }
  return confirmed;
}

export function readStoredBenchmark(storage: Pick<Storage, 'getItem'> | null = safeLocalStorage(), now = Date.now()): BenchmarkResult | undefined {
  try {
    const raw = storage?.getItem(DEVICE_PROFILE_KEY);
    if (!raw) return undefined;
    const benchmark = (JSON.parse(raw) as { benchmark?: BenchmarkResult }).benchmark;
    if (!benchmark || typeof benchmark.testedAt !== 'number' || typeof benchmark.framesPerSecond !== 'number') return undefined;
    return now - benchmark.testedAt < BENCHMARK_MAX_AGE_MS ? benchmark : undefined;
  } catch {
    return undefined;
  }
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export async function detectDeviceCapabilities(): Promise<DeviceProfile> {
  const nav = (typeof navigator === 'undefined' ? {} : navigator) as { hardwareConcurrency?: number; deviceMemory?: number; userAgent?: string };
  const cores = nav.hardwareConcurrency || 4;
  const gb = nav.deviceMemory || 4;
  const gpu = detectGpu();
  const codecs = Object.keys(ENCODER_PROBES) as ProbedCodec[];
  const probes = await Promise.all(codecs.map((codec) => probeEncoder(ENCODER_PROBES[codec])));
  const encoding = await confirmHardwareEncoding(Object.fromEntries(codecs.map((codec, i) => [codec, probes[i]!])) as Record<ProbedCodec, EncoderSupport>);
  const cpu = { cores, tier: tierOfCount(cores) };
  const memory = { gb, tier: tierOfCount(gb) };
  const profile: DeviceProfile = {
    cpu,
    memory,
    gpu: { ...gpu, hasHardwareEncoding: Object.values(encoding).some((probe) => probe.hardware) },
    encoding,
    platform: platformOf(nav.userAgent ?? ''),
    overallTier: overallTierOf(cpu.tier, memory.tier, gpu.tier),
  };
  const benchmark = readStoredBenchmark();
  if (benchmark) profile.benchmark = benchmark;
  profile.exportSpeeds = readStoredExportSpeeds();
  return profile;
}

let cachedProfile: DeviceProfile | null = null;
let pendingProfile: Promise<DeviceProfile> | null = null;

/** The profile kept from the last detection; detects anew when there is none or when asked to. */
export async function getDeviceProfile(refresh = false): Promise<DeviceProfile> {
  if (cachedProfile && !refresh) return cachedProfile;
  if (pendingProfile && !refresh) return pendingProfile;
  const detection = detectDeviceCapabilities().then((profile) => {
    cachedProfile = profile;
    return profile;
  });
  pendingProfile = detection;
  try {
    return await detection;
  } finally {
    if (pendingProfile === detection) pendingProfile = null;
  }
}

export function getCodecRecommendations(profile: DeviceProfile, size: { width: number; height: number }): CodecRecommendation[] {
  const large = size.width * size.height > 1920 * 1080;
  const { h264, h265, vp9, av1 } = profile.encoding;
  const list: CodecRecommendation[] = [];
  if (h264.supported)
    list.push({ codec: 'h264', label: 'H.264 (MP4)', recommended: true, reason: h264.hardware ? 'Hardware accelerated' : 'Fast software encoding', speedRating: h264.hardware ? 'fast' : 'medium', qualityRating: 'good' });
  if (h265.supported)
    list.push({
      codec: 'h265',
      label: 'H.265/HEVC (MP4)',
      recommended: h265.hardware && !large,
      reason: h265.hardware ? 'Hardware accelerated, better compression' : 'Better compression, slower encoding',
      speedRating: h265.hardware ? 'medium' : 'slow',
      qualityRating: 'better',
    });
  if (vp9.supported) list.push({ codec: 'vp9', label: 'VP9 (WebM)', recommended: false, reason: 'Good for web, software encoding only', speedRating: 'slow', qualityRating: 'better' });
  if (av1.supported)
    list.push({
      codec: 'av1',
      label: 'AV1 (MP4/WebM)',
      recommended: av1.hardware && profile.overallTier === 'high',
      reason: av1.hardware ? 'Best compression, hardware accelerated' : 'Best compression, very slow encoding',
      speedRating: av1.hardware ? 'medium' : 'very-slow',
      qualityRating: 'best',
    });
  return [...list.filter((entry) => entry.recommended), ...list.filter((entry) => !entry.recommended)];
}

/** The renderer name shortened for display: ANGLE wrappers, the parenthesised details and Direct3D shader models removed. */
export function cleanRendererName(renderer: string): string {
  return renderer
    .replace(/ANGLE \(/g, '')
    .replace(/, .*\)/, '')
    .replace(/Direct3D11 vs_\d+_\d+ ps_\d+_\d+/g, '')
    .trim();
}

/** The renderer name for the device details: ANGLE wrappers removed and everything from "Direct3D11" on cut off. */
export function rendererDetailName(renderer: string): string {
  const cut = renderer.replace(/ANGLE \(/g, '');
  const at = cut.indexOf('Direct3D11');
  return (at >= 0 ? cut.slice(0, at) : cut).trim();
}

export function formatDeviceSummary(profile: DeviceProfile): string {
  const parts: string[] = [];
  if (profile.gpu.renderer !== 'Unknown') parts.push(cleanRendererName(profile.gpu.renderer));
  parts.push(`${profile.cpu.cores} cores`);
  return parts.join(' · ');
}

export function shouldRecommendBenchmark(profile: DeviceProfile, now = Date.now()): boolean {
  return !profile.benchmark || now - profile.benchmark.testedAt >= BENCHMARK_MAX_AGE_MS;
}

export function saveBenchmarkResult(result: BenchmarkResult, storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeLocalStorage()): void {
  try {
    if (!storage) return;
    const raw = storage.getItem(DEVICE_PROFILE_KEY);
    const stored = raw ? (JSON.parse(raw) as Record<string, unknown>) : {};
    storage.setItem(DEVICE_PROFILE_KEY, JSON.stringify({ ...stored, benchmark: result }));
  } catch {
    // a full or unavailable storage only loses the measurement
  }
}

/**
 * Whole seconds under a minute, then minutes and seconds, then hours and minutes, with a leading
 * tilde. From a minute on the total is rounded before it is split, so 119.6 s reads "~2 minutes"
 * (not "~1m 60s").
 */
export function formatDuration(seconds: number): string {
  if (seconds < 60) return `~${Math.round(seconds)} seconds`;
  const total = Math.round(seconds);
  if (total < 3600) {
    const minutes = Math.floor(total / 60);
    const rest = total - minutes * 60;
    if (rest === 0) return `~${minutes} minute${minutes > 1 ? 's' : ''}`;
    return `~${minutes}m ${rest}s`;
  }
  const hours = Math.floor(total / 3600);
  return `~${hours}h ${Math.floor((total - hours * 3600) / 60)}m`;
}

/**
 * The export's time: from what was measured on this machine where there is something ("measured"):
 * the speed of the last finished export with the same codec (in output pixels per second, so it
 * carries over to another size or rate), else the encoder benchmark converted to the request's size,
 * codec and complexity; without either from the speed table for the codec, its encoder kind and the
 * device's tier, by the size's factor ("estimated"). Null for a request without frames.
 */
export function estimateExportTime(profile: DeviceProfile, request: EstimateRequest): ExportTimeEstimate | null {
  const frames = Math.ceil(request.duration * request.frameRate);
  const pixels = request.width * request.height;
  if (!(frames > 0) || !(pixels > 0)) return null;
  let k = 1;
  if (request.hasEffects) k *= 0.7;
  if (request.hasTransitions) k *= 0.85;
  if (request.trackCount !== undefined && request.trackCount > 2) k *= Math.max(0.5, 1 - (request.trackCount - 2) * 0.1);
  let seconds: number;
  let confidence: ExportTimeEstimate['confidence'] = 'measured';
  const exported = profile.exportSpeeds?.[request.codec];
  if (exported && exported.pixelsPerSecond > 0) {
    seconds = (frames * pixels) / exported.pixelsPerSecond;
  } else if (profile.benchmark) {
    const benchmark = profile.benchmark;
    const pixelRatio = (benchmark.resolution.width * benchmark.resolution.height) / pixels;
    const codecRatio = request.codec === benchmark.codec ? 1 : (RELATIVE_SPEED[request.codec] ?? 1) / (RELATIVE_SPEED[benchmark.codec] ?? 1);
    seconds = frames / Math.max(1, benchmark.framesPerSecond * pixelRatio * codecRatio * k);
  } else {
    const listed = TABLE_SPEEDS[request.codec as ProbedCodec] as (typeof TABLE_SPEEDS)[ProbedCodec] | undefined;
    const kind = profile.encoding[request.codec as ProbedCodec]?.hardware ? 'hardware' : 'software';
    const speed = (listed?.[kind][profile.overallTier] ?? TABLE_SPEED_UNLISTED) * resolutionFactor(request.width, request.height) * k;
    seconds = frames / Math.max(1, speed);
    confidence = 'estimated';
  }
  return { seconds, formatted: formatDuration(seconds), confidence, breakdown: { rendering: 0.4 * seconds, encoding: 0.55 * seconds, muxing: 0.05 * seconds } };
}

/** The file size of `kbps` asked for over `duration` seconds, corrected by how this machine's last export of the codec came out; null without one. */
export function measuredFileBytes(profile: DeviceProfile | null, codec: string, kbps: number, duration: number): number | null {
  const ratio = profile?.exportSpeeds?.[codec]?.bitrateRatio ?? 0;
  return ratio > 0 ? (kbps * 1000 * duration * ratio) / 8 : null;
}

/** Exports shorter than this say more about their start than about the machine's speed. */
export const EXPORT_SPEED_MIN_FRAMES = 30;

/**
 * Keeps a finished export's speed for its codec, in storage and in the profile the screens read
 * (a new profile object, so that a screen holding the old one sees the change).
 */
export function recordExportSpeed(run: ExportRun, storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeLocalStorage(), now = Date.now()): void {
  if (run.frames < EXPORT_SPEED_MIN_FRAMES || !(run.seconds > 0) || !(run.width * run.height > 0)) return;
  const speed: ExportSpeed = {
    pixelsPerSecond: (run.width * run.height * run.frames) / run.seconds,
    bitrateRatio: run.bitrateKbps > 0 && run.duration > 0 ? (run.fileBytes * 8) / run.duration / (run.bitrateKbps * 1000) : 0,
    measuredAt: now,
  };
  if (cachedProfile) cachedProfile = { ...cachedProfile, exportSpeeds: { ...cachedProfile.exportSpeeds, [run.codec]: speed } };
  try {
    if (!storage) return;
    const raw = storage.getItem(DEVICE_PROFILE_KEY);
    const stored = raw ? (JSON.parse(raw) as { exportSpeeds?: Record<string, ExportSpeed> }) : {};
    storage.setItem(DEVICE_PROFILE_KEY, JSON.stringify({ ...stored, exportSpeeds: { ...stored.exportSpeeds, [run.codec]: speed } }));
  } catch {
    // a full or unavailable storage only loses the measurement
  }
}

/** The kept export speeds younger than a week. */
export function readStoredExportSpeeds(storage: Pick<Storage, 'getItem'> | null = safeLocalStorage(), now = Date.now()): Partial<Record<string, ExportSpeed>> {
  try {
    const raw = storage?.getItem(DEVICE_PROFILE_KEY);
    if (!raw) return {};
    const speeds = (JSON.parse(raw) as { exportSpeeds?: unknown }).exportSpeeds;
    if (!speeds || typeof speeds !== 'object') return {};
    const kept: Record<string, ExportSpeed> = {};
    for (const [codec, speed] of Object.entries(speeds as Record<string, Partial<ExportSpeed>>)) {
      if (typeof speed?.pixelsPerSecond !== 'number' || !(speed.pixelsPerSecond > 0) || typeof speed.measuredAt !== 'number') continue;
      if (now - speed.measuredAt >= BENCHMARK_MAX_AGE_MS) continue;
      kept[codec] = { pixelsPerSecond: speed.pixelsPerSecond, bitrateRatio: typeof speed.bitrateRatio === 'number' ? speed.bitrateRatio : 0, measuredAt: speed.measuredAt };
    }
    return kept;
  } catch {
    return {};
  }
}

const BENCHMARK_FRAMES = 60;

export async function runBenchmark(onProgress?: (progress: BenchmarkProgress) => void): Promise<BenchmarkResult> {
  const report = (phase: BenchmarkProgress['phase'], progress: number, framesProcessed: number) =>
    onProgress?.({ phase, progress, framesProcessed, totalFrames: BENCHMARK_FRAMES });
  report('preparing', 0, 0);
  const width = 1920;
  const height = 1080;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Failed to create canvas context for benchmark');
  const images: ImageBitmap[] = [];
  for (let a = 0; a < BENCHMARK_FRAMES; a++) {
    context.fillStyle = `hsl(${(a * 6) % 360}, 70%, 50%)`;
    context.fillRect(0, 0, width, height);
    context.fillStyle = 'white';
    context.font = '48px sans-serif';
    context.fillText(`Frame ${a + 1}`, width / 2 - 80, height / 2);
    images.push(canvas.transferToImageBitmap());
    report('rendering', ((a + 1) / BENCHMARK_FRAMES) * 0.3, 0);
  }
  const closeAll = () => images.forEach((image) => image.close());
  const Encoder = (globalThis as { VideoEncoder?: typeof VideoEncoder }).VideoEncoder;
  if (!Encoder) {
    closeAll();
    throw new Error('VideoEncoder not supported');
  }
  let chunks = 0;
  const encoder = new Encoder({
    output: () => {
      chunks++;
      report('encoding', 0.3 + (chunks / BENCHMARK_FRAMES) * 0.65, chunks);
    },
    error: (error) => console.error('Benchmark encoder error:', error),
  });
  const config: VideoEncoderConfig = { codec: H264_1080P, width, height, bitrate: 5_000_000, framerate: 30, hardwareAcceleration: 'prefer-hardware' };
  const hardware = await Encoder.isConfigSupported(config).catch(() => ({ supported: false }));
  encoder.configure(hardware.supported ? config : { ...config, hardwareAcceleration: 'prefer-software' });
  const started = performance.now();
  const frameDuration = 1_000_000 / 30;
  for (let a = 0; a < BENCHMARK_FRAMES; a++) {
    const frame = new VideoFrame(images[a]!, { timestamp: a * frameDuration, duration: frameDuration });
    encoder.encode(frame, { keyFrame: a % 30 === 0 });
    frame.close();
  }
  await encoder.flush();
  const elapsed = (performance.now() - started) / 1000;
  encoder.close();
  closeAll();
  report('complete', 1, BENCHMARK_FRAMES);
  const result: BenchmarkResult = { framesPerSecond: BENCHMARK_FRAMES / elapsed, codec: 'h264', resolution: { width, height }, testedAt: Date.now() };
  saveBenchmarkResult(result);
  return result;
}
