// A project laid out as slots of time, one setting each, read back the way a user would see it: the
// paused stage's pixels at each slot, and each slot's frame of the exported file through Debian's
// ffmpeg. `source` is the text of a function `(data, width, step) => M` that measures RGB(A) pixels
// `step` bytes apart; it runs in the page as well as here.
import { execFileSync } from 'node:child_process';
import { expect } from 'vitest';
import type { AppPage } from './harness';

type ViewWindow = { __stores: { view: { getState(): { playheadPosition: number; seekTo(time: number): void } } } };

/** Expectations of one slot's measure, given the measures of the others: the faults, none when it holds. */
export type SlotCheck<M> = (measure: M, name: string, of: (other: string) => M) => string[];

/** Each slot's paused picture, read again until its expectations hold (a stage frame `width` wide, drawn at the slot's time). */
export async function pausedSlots<M>(page: AppPage, names: readonly string[], timeOf: (name: string) => number, source: string, width: number, check: SlotCheck<M>): Promise<Map<string, M>> {
  const preview = (t: number) =>
    page.evaluate(
      ({ t, source, width }) => {
        const { view } = (window as unknown as ViewWindow).__stores;
        if (view.getState().playheadPosition !== t) view.getState().seekTo(t);
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
        if (!canvas || canvas.width !== width) return null;
        const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        return ((0, eval)(source) as (d: Uint8ClampedArray, w: number, s: number) => M)(data, canvas.width, 4);
      },
      { t, source, width },
    );
  const shown = new Map<string, M>();
  for (const name of names) {
    await expect
      .poll(
        async () => {
          const m = (await preview(timeOf(name))) as M | null;
          if (!m) return ['the stage has no frame of the project size'];
          shown.set(name, m);
          return check(m, name, (other) => shown.get(other)!);
        },
        { timeout: 60_000, message: `the paused preview of "${name}"` },
      )
      .toEqual([]);
  }
  return shown;
}

/** Each slot's frame of the exported file, decoded by ffmpeg to RGB and measured. */
export function exportedSlots<M>(file: string, names: readonly string[], timeOf: (name: string) => number, width: number, measure: (data: Uint8Array, width: number, step: number) => M): Map<string, M> {
  const exported = new Map<string, M>();
  for (const name of names) {
    const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', timeOf(name).toFixed(3), '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 24 });
    exported.set(name, measure(raw, width, 3));
  }
  return exported;
}
