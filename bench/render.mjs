// Driven by bench/render.sh. Prints the frame renderer's frames per second at 1920×1080 for the
// fixture project (a graded clip, a title, a crossfade, a keyframed move) with the ratio to a bare
// 2D composition of the same pictures, and the mixdown's realtime factor for 8 tracks of 60 s with
// EQ, compressor and pan, with the ratio to one OfflineAudioContext graph of the same nodes.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const FRAMES = Number(process.env.RENDER_BENCH_FRAMES ?? 60);
const RUNS = Number(process.env.RENDER_BENCH_MIX_RUNS ?? 3);

const { page, close } = await openBenchPage();
try {
  page.on('pageerror', (e) => console.error('[bench:render] page error:', e.message));
  const results = await page.evaluate(
    async ({ frames, runs }) => {
      const video = await window.__import('/src/engines/video/video-engine.ts');
      const audio = await window.__import('/src/engines/audio/audio-engine.ts');
      const nodes = await window.__import('/src/engines/audio/effect-nodes.ts');
      const irs = await window.__import('/src/engines/audio/impulse-response.ts');
      const titles = await window.__import('/src/engines/titles/title-engine.ts');
      const scene = await window.__import('/tests/fixtures/render-scene.ts');
      const out = {};

      // ---- frames ----
      const W = 1920;
      const H = 1080;
      const paint = (a, b) => (ctx) => {
        const g = ctx.createLinearGradient(0, 0, W, H);
        g.addColorStop(0, a);
        g.addColorStop(1, b);
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, W, H);
      };
      const first = scene.mediaItem('image', await scene.pictureBlob(W, H, paint('#203080', '#c08040')), W, H);
      const second = scene.mediaItem('image', await scene.pictureBlob(W, H, paint('#10a060', '#602090')), W, H);
      const graded = scene.clip(first, 0, 4, { colorGrading: { temperature: 30, tint: -10 }, effects: [{ id: 'fx', type: 'contrast', enabled: true, params: { value: 1.3 } }] });
      const moving = scene.clip(second, 4, 4, {
        keyframes: [
          { id: 'k1', property: 'position.x', time: 0, value: -300, easing: 'linear' },
          { id: 'k2', property: 'position.x', time: 4, value: 300, easing: 'linear' },
        ],
      });
      moving.transform = { ...moving.transform, scale: { x: 0.6, y: 0.6 } };
      const media = scene.track('image', [graded, moving]);
      media.transitions = [{ id: 'xf', clipAId: media.clips[0].id, clipBId: media.clips[1].id, type: 'crossfade', duration: 1, params: {} }];
      const text = scene.track('text', []);
      const project = scene.project(W, H, [text, media], [first, second]);
      titles.titleEngine.createTextClip({ trackId: text.id, startTime: 0, duration: 8, text: 'Benchmark title', style: { fontSize: 96, color: '#ffee00' }, transform: { position: { x: 0.5, y: 0.8 } } });
      const engine = video.getVideoEngine();
      await engine.initialize();
      const times = Array.from({ length: frames }, (_, i) => (i * 8) / frames);
      (await engine.renderFrame(project, 0)).release();
      let t0 = performance.now();
      for (const t of times) (await engine.renderFrame(project, t)).release();
      out.rendererFps = (frames * 1000) / (performance.now() - t0);
      // Bare reference: the two pictures and the title drawn on one canvas, read back as a bitmap.
      const bitmaps = [await createImageBitmap(/** @type {Blob} */ (first.blob)), await createImageBitmap(/** @type {Blob} */ (second.blob))];
      const canvas = new OffscreenCanvas(W, H);
      const ctx = /** @type {CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D} */ (canvas.getContext('2d'));
      t0 = performance.now();
      for (const t of times) {
        ctx.fillStyle = '#000';
        ctx.fillRect(0, 0, W, H);
        ctx.drawImage(bitmaps[t < 4 ? 0 : 1], 0, 0, W, H);
        ctx.font = '96px Inter';
        ctx.fillStyle = '#ffee00';
        ctx.fillText('Benchmark title', W / 2, H * 0.8);
        (await createImageBitmap(canvas)).close();
      }
      out.bareFps = (frames * 1000) / (performance.now() - t0);

      // ---- mixdown ----
      const rate = 48000;
      const seconds = 60;
      const eq = { id: 'eq', type: 'eq', enabled: true, params: { bands: [{ type: 'lowshelf', frequency: 120, gain: 3 }, { type: 'peaking', frequency: 1000, gain: -2, q: 1 }, { type: 'highshelf', frequency: 8000, gain: 2 }] } };
      const comp = { id: 'comp', type: 'compressor', enabled: true, params: { threshold: -20, ratio: 4, attack: 0.01, release: 0.2, knee: 10 } };
      const tracks = [];
      const items = [];
      for (let k = 0; k < 8; k++) {
        const item = scene.mediaItem('audio', scene.wavBlob(seconds, rate, 2, (t, c) => 0.2 * Math.sin(2 * Math.PI * (110 + 55 * k + c) * t)), 0, 0, seconds);
        items.push(item);
        const pan = { id: 'pan', type: 'pan', enabled: true, params: { value: -0.7 + 0.2 * k } };
        tracks.push(scene.track('audio', [scene.clip(item, 0, seconds, { audioEffects: [eq, comp, pan] })]));
      }
      const mixProject = scene.project(W, H, tracks, items);
      const mixer = new audio.AudioEngine({ decodeAudio: async (item, _s, c) => c.decodeAudioData(await /** @type {Blob} */ (item.blob).arrayBuffer()) });
      await mixer.initialize();
      await mixer.renderAudio(mixProject, 0, 1); // decodes the media once
      const fresh = () => ({ ...mixProject, timeline: { ...mixProject.timeline, tracks: mixProject.timeline.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => ({ ...c, id: crypto.randomUUID() })) })) } });
      const decoded = await Promise.all(items.map(async (item) => new OfflineAudioContext(2, 1, rate).decodeAudioData(await /** @type {Blob} */ (item.blob).arrayBuffer())));
      const cache = new irs.ImpulseResponseCache();
      const bare = async () => {
        const offline = new OfflineAudioContext(2, seconds * rate, rate);
        decoded.forEach((buffer, k) => {
          const source = offline.createBufferSource();
          source.buffer = buffer;
          // Both effects build their nodes (an EQ with bands, a compressor).
          const a = /** @type {NonNullable<ReturnType<typeof nodes.buildAudioEffectNodes>>} */ (nodes.buildAudioEffectNodes(offline, eq, 'offline', cache));
          const b = /** @type {NonNullable<ReturnType<typeof nodes.buildAudioEffectNodes>>} */ (nodes.buildAudioEffectNodes(offline, comp, 'offline', cache));
          const panner = offline.createStereoPanner();
          panner.pan.value = -0.7 + 0.2 * k;
          source.connect(a.input);
          a.output.connect(b.input);
          b.output.connect(panner).connect(offline.destination);
          source.start(0);
        });
        await offline.startRendering();
      };
      const time = async (fn) => {
        const s = performance.now();
        await fn();
        return (performance.now() - s) / 1000;
      };
      let bareBest = Infinity;
      let wholeBest = Infinity;
      let stretchesBest = Infinity;
      for (let r = 0; r < runs; r++) {
        bareBest = Math.min(bareBest, await time(bare));
        wholeBest = Math.min(wholeBest, await time(() => mixer.renderAudio(fresh(), 0, seconds)));
        const p = fresh();
        stretchesBest = Math.min(stretchesBest, await time(async () => {
          for (let s = 0; s < seconds; s += 15) await mixer.renderAudio(p, s, 15);
        }));
      }
      out.bareRealtime = seconds / bareBest;
      out.mixRealtime = seconds / wholeBest;
      out.stretchRealtime = seconds / stretchesBest;
      mixer.dispose();
      return out;
    },
    { frames: FRAMES, runs: RUNS },
  );
  const x = (v) => `${v.toFixed(2)}×`;
  console.log(`[bench:render] load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  console.log(`[bench:render] frame renderer, fixture project at 1920×1080, ${FRAMES} frames: ${results.rendererFps.toFixed(2)} fps; bare 2D composition ${results.bareFps.toFixed(2)} fps; renderer/bare ${x(results.rendererFps / results.bareFps)}`);
  console.log(`[bench:render] mixdown, 8 tracks × 60 s, EQ + compressor + pan (best of ${RUNS}): bare graph ${x(results.bareRealtime)} realtime`);
  console.log(`[bench:render]   renderAudio whole 60 s   ${x(results.mixRealtime).padStart(8)} realtime   mixdown/bare ${x(results.mixRealtime / results.bareRealtime)}`);
  console.log(`[bench:render]   renderAudio 4 × 15 s     ${x(results.stretchRealtime).padStart(8)} realtime   mixdown/bare ${x(results.stretchRealtime / results.bareRealtime)}`);
} finally {
  await close();
}
