// Exports the page's open project through the app's export engine into a file of this machine:
// H.264 in MP4 where the engine encodes it, else VP9 in WebM; the file is written under `dir`.
import fs from 'node:fs';
import path from 'node:path';
import type { AppPage } from './harness';

type ImportWindow = Window & { __import(path: string): Promise<unknown> };

export async function exportProjectInPage(page: AppPage, size: { width: number; height: number }, dir: string, name: string): Promise<string> {
  const exported = await page.evaluate(async ({ width, height }) => {
    const load = (window as unknown as ImportWindow).__import;
    const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
    const { useEngineStore } = (await load('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
    const engine = useEngineStore.getState().getExportEngine();
    if (!engine) throw new Error('no export engine');
    if (!engine.isInitialized()) await engine.initialize();
    const avc = await VideoEncoder.isConfigSupported({ codec: 'avc1.42001f', width, height }).then((r) => r.supported === true, () => false);
    const settings = avc ? { format: 'mp4' as const, codec: 'h264' as const } : { format: 'webm' as const, codec: 'vp9' as const };
    // A seekable destination in memory: every write kept at its position.
    const chunks: { at: number; bytes: Uint8Array }[] = [];
    let position = 0;
    const destination = {
      seek: async (at: number) => void (position = at),
      write: async (data: ArrayBuffer | ArrayBufferView) => {
        const bytes = data instanceof ArrayBuffer ? new Uint8Array(data.slice(0)) : new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
        chunks.push({ at: position, bytes });
        position += bytes.byteLength;
      },
      close: async () => undefined,
      abort: async () => undefined,
    };
    type Run = AsyncGenerator<unknown, { success: boolean; blob?: Blob; error?: { message?: string } }>;
    const exporter = engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run };
    const steps = exporter.exportVideo(useProjectStore.getState().project, { ...settings, width, height, frameRate: 30 }, destination);
    let step = await steps.next();
    while (!step.done) step = await steps.next();
    if (!step.value.success) throw new Error(`export failed: ${step.value.error?.message ?? 'unknown'}`);
    let bytes: Uint8Array;
    if (step.value.blob) bytes = new Uint8Array(await step.value.blob.arrayBuffer());
    else {
      bytes = new Uint8Array(Math.max(0, ...chunks.map((c) => c.at + c.bytes.byteLength)));
      for (const c of chunks) bytes.set(c.bytes, c.at);
    }
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { base64: btoa(text), extension: settings.format };
  }, size);
  const file = path.join(dir, `${name}.${exported.extension}`);
  fs.writeFileSync(file, Buffer.from(exported.base64, 'base64'));
  return file;
}
