// One Ctrl+Z takes back exactly what one inspector control did on a video, a picture and a sound
// clip, in Chromium and in the shell lane: the project comes back as it was before the control, field
// for field, and so does the paused picture; a second Ctrl+Z takes back the edit made before it (a
// change of the same clip), never more; Ctrl+Shift+Z twice makes both again. Buttons and switches are
// pressed with the page's pointer (in the shell the real X pointer); a slider is moved as a drag's
// events move it, several steps in one gesture; keys go to the main window.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures, makeFixture } from '../fixtures/media-fixtures';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { centreWhenDrawn, handFiles } from './page-ready';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';

type PageWindow = Window & { __stores: TimelineStores };
type Kind = 'video' | 'image' | 'audio';

const W = 320;
const H = 180;
const FILES: Record<Kind, { name: string; type: string; args: string[] }> = {
  video: {
    name: 'undo-steps-bars-2s.webm',
    type: 'video/webm',
    args: ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=10:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:v', 'libvpx', '-b:v', '400k', '-c:a', 'libopus', '-shortest', '-f', 'webm'],
  },
  image: { name: 'undo-steps-picture.png', type: 'image/png', args: ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=1:duration=1', '-frames:v', '1', '-f', 'image2', '-c:v', 'png'] },
  audio: { name: 'undo-steps-tone-2s.wav', type: 'audio/wav', args: ['-f', 'lavfi', '-i', 'sine=frequency=660:duration=2', '-c:a', 'pcm_s16le', '-f', 'wav'] },
};

/** What a user does with one control: the tab and section it is in, and the press or the slide. */
interface Control {
  tab: string;
  section: string;
  /** A button's text, title or label, or a switch's label: pressed once. */
  press?: string;
  /** A slider's label: its thumb dragged this many pixels in one gesture. */
  slide?: { label: string; by: number };
}

const CONTROLS: Record<string, Control> = {
  'Green Screen › Enable Green Screen': { tab: 'effects', section: 'Green Screen', press: 'Enable Green Screen' },
  'Chroma Key › Enable': { tab: 'effects', section: 'Chroma Key (Green Screen)', press: 'Enable' },
  'Masking › Rectangle': { tab: 'effects', section: 'Masking', press: 'Rectangle' },
  'Adjustment Layers › Add Adjustment Layer': { tab: 'effects', section: 'Adjustment Layers', press: 'Add Adjustment Layer' },
  'Speed › 2×': { tab: 'speed', section: 'Speed & Direction', press: '2×' },
  'Transform › Opacity slid': { tab: 'transform', section: 'Transform', slide: { label: 'Opacity', by: -80 } },
  'Emphasis › Pulse': { tab: 'animate', section: 'Emphasis Animation', press: 'Pulse' },
  'Motion Path › on': { tab: 'animate', section: 'Motion Path', press: 'Motion Path' },
  'Audio Effects › Reverb on': { tab: 'audio', section: 'Audio Effects', press: 'Reverb' },
  'Noise Reduction › on': { tab: 'audio', section: 'Background Noise Removal', press: 'Noise Reduction' },
};

const CASES: { kind: Kind; control: string }[] = [
  ...['Green Screen › Enable Green Screen', 'Chroma Key › Enable', 'Masking › Rectangle', 'Adjustment Layers › Add Adjustment Layer', 'Speed › 2×', 'Transform › Opacity slid', 'Emphasis › Pulse', 'Motion Path › on', 'Audio Effects › Reverb on', 'Noise Reduction › on'].map(
    (control) => ({ kind: 'video' as Kind, control }),
  ),
  ...['Green Screen › Enable Green Screen', 'Masking › Rectangle', 'Speed › 2×', 'Transform › Opacity slid', 'Emphasis › Pulse'].map((control) => ({ kind: 'image' as Kind, control })),
  ...['Audio Effects › Reverb on', 'Noise Reduction › on'].map((control) => ({ kind: 'audio' as Kind, control })),
];

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`one undo per inspector control on media clips (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  /** The project with one clip of each kind, each on its own track, as built once; and the clips' ids. */
  let start: unknown;
  let ids: Record<Kind, string>;

  beforeAll(async () => {
    ensureMediaFixtures();
    for (const file of Object.values(FILES)) makeFixture(file.name, file.args);
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    // The development server optimises the media modules' dependencies on first use and reloads.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/effects/mask-engine.ts']);
    await page.reload();
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, TIMELINE_STORES);
    pointer = await pagePointer(page);

    await page.evaluate(
      ([w, h]) => {
        const { project, ui } = (window as unknown as PageWindow).__stores;
        project.getState().createNewProject('Undo steps', { width: w, height: h });
        ui.getState().clearSelection();
      },
      [W, H] as const,
    );
    await handFiles(page, '[data-testid="assets-file-input"]', Object.values(FILES).map(({ name, type }) => ({ name, type })));
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 3, undefined, { timeout: 120_000 });
    ids = await page.evaluate(async (names) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const s = () => project.getState();
      const made = {} as Record<string, string>;
      for (const [kind, name] of Object.entries(names)) {
        const item = s().project.mediaLibrary.items.find((m) => m.name === name)!;
        const before = new Set(s().project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
        await s().addClipToNewTrack(item.id, 0);
        // A video brings its sound on a track of its own: the clip on the video track is the one edited.
        const added = s().project.timeline.tracks.flatMap((t) => t.clips.map((c) => ({ c, t }))).filter(({ c }) => !before.has(c.id));
        made[kind] = (added.find(({ t }) => t.type === (kind === 'audio' ? 'audio' : 'video')) ?? added[0]!).c.id;
      }
      return made as Record<Kind, string>;
    }, Object.fromEntries(Object.entries(FILES).map(([k, f]) => [k, f.name])));
    start = await page.evaluate(() => structuredClone((window as unknown as PageWindow).__stores.project.getState().getFullProject()));
  }, 600_000);

  beforeEach(async () => {
    await page.evaluate((project) => {
      const { project: store, ui, view } = (window as unknown as PageWindow).__stores;
      store.getState().loadProject(structuredClone(project) as never);
      ui.getState().clearSelection();
      view.setState({ playheadPosition: 0.5 });
    }, start);
  });

  /** The project as saved, without its clock. */
  const saved = () =>
    page.evaluate(() =>
      JSON.stringify((window as unknown as PageWindow).__stores.project.getState().getFullProject(), (key, value: unknown) => (key === 'modifiedAt' || key === 'lastModified' ? undefined : value)),
    );
  /** Waits until the paused stage shows the current document, and answers its pixels' fingerprint. */
  const picture = async () => {
    await page.waitForFunction(
      () => {
        const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="stage-canvas"]');
        const { project, view } = (window as unknown as PageWindow).__stores;
        return canvas?.dataset.stillFrame === `${String(project.getState().project.modifiedAt)}@${view.getState().playheadPosition}`;
      },
      undefined,
      { timeout: 60_000 },
    );
    return page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="stage-canvas"]')!;
      const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      // Coarse levels, so a rounding step of the compositor is no difference.
      let hash = 0;
      for (let i = 0; i < data.length; i += 4) hash = (hash * 31 + (data[i]! >> 4) * 7 + (data[i + 1]! >> 4) * 3 + (data[i + 2]! >> 4)) | 0;
      return `${canvas.width}x${canvas.height}:${hash}`;
    });
  };
  const key = async (combo: string) => {
    // The focus leaves the inspector first, as a user's click elsewhere would take it.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur?.());
    await pointer.press(combo);
  };

  /** Selects the clip, shows the tab and opens the section by its title. */
  async function openSection(id: string, tab: string, title: string) {
    await page.evaluate(
      ({ id, tab }) => {
        const { project, ui } = (window as unknown as PageWindow).__stores;
        ui.getState().select({ id, type: 'clip', trackId: project.getState().getClip(id)!.trackId });
        ui.getState().setInspectorActiveTab(tab as never);
      },
      { id, tab },
    );
    const header = `[data-testid="inspector-panel-${tab}"] > section > button`;
    await page.waitForFunction(({ header, title }) => [...document.querySelectorAll(header)].some((b) => b.textContent?.trim().startsWith(title)), { header, title }, { timeout: 30_000 });
    await page.evaluate(({ header, title }) => {
      const button = [...document.querySelectorAll<HTMLButtonElement>(header)].find((b) => b.textContent?.trim().startsWith(title))!;
      if (button.getAttribute('aria-expanded') !== 'true') button.click();
    }, { header, title });
  }

  /** Uses the control once, as a user does. */
  async function use(control: Control) {
    // The section's body: what follows its header.
    const body = `[data-testid="inspector-panel-${control.tab}"] > section > :not(button)`;
    if (control.press) {
      const name = control.press;
      const isSwitch = await page.evaluate(({ body, name }) => document.querySelector(`${body} [role="switch"][aria-label="${name}"]`) !== null, { body, name });
      const at = isSwitch ? await centreWhenDrawn(page, `${body} [role="switch"][aria-label="${name}"]`) : await centreWhenDrawn(page, `${body} button`, name);
      await pointer.click(at);
      return;
    }
    const { label, by } = control.slide!;
    const from = await centreWhenDrawn(page, `${body} [aria-label="${label}"] [role="slider"]`);
    await pointer.drag(from, { x: from.x + by, y: from.y }, 10);
  }

  it.each(CASES)('$kind clip, $control: one Ctrl+Z gives back the project and the picture of before, a second the edit before it', async ({ kind, control: name }) => {
    const control = CONTROLS[name]!;
    const id = ids[kind];
    const visual = kind !== 'audio';
    const first = await saved();
    // The edit before: a change of the same clip (its blend opacity).
    await page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().updateClipBlendOpacity(id, 80), id);
    const before = await saved();
    expect(before, 'the edit before changed the clip').not.toBe(first);
    await openSection(id, control.tab, control.section);
    const shown = visual ? await picture() : '';
    await use(control);
    await expect.poll(saved, { message: `${name} changed the project`, timeout: 30_000 }).not.toBe(before);
    const after = await saved();

    await key('Control+z');
    await expect.poll(saved, { message: 'one Ctrl+Z gives back the project of before', timeout: 30_000 }).toBe(before);
    if (visual) await expect.poll(picture, { message: 'and the picture of before', timeout: 60_000 }).toBe(shown);
    await key('Control+z');
    await expect.poll(saved, { message: 'a second Ctrl+Z takes back the edit before it', timeout: 30_000 }).toBe(first);
    await key('Control+Shift+z');
    await expect.poll(saved, { timeout: 30_000 }).toBe(before);
    await key('Control+Shift+z');
    await expect.poll(saved, { message: 'Ctrl+Shift+Z makes the control\'s change again', timeout: 30_000 }).toBe(after);
  }, 300_000);
});
