import { beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, SHELL_DRIVER, type AppPage, useBrowserAndServer } from './harness';
import { ensureMediaFixtures } from '../fixtures/media-fixtures';

interface Fixture {
  writeProject(): Promise<{ projectId: string; slots: number[] }>;
  offer(): Promise<{ current: string; saves: { id: string; projectId: string; projectName: string; slot: number; isRecovery: boolean }[] }>;
  recover(id: string): Promise<{
    restored: boolean; id: string; name: string; clips: string[]; duration: number;
    blobSize: number | null; thumbnailLoads: boolean; titles: string[];
    videoThumbnailLoads: boolean; videoFilmstripLoads: boolean[];
  }>;
}

type FixtureWindow = Window & { storageFixture: Fixture; storageFixtureReady?: boolean };

describe('autosave and crash recovery in a real page', () => {
  const env = useBrowserAndServer();
  beforeAll(() => void ensureMediaFixtures());

  async function ready(page: AppPage): Promise<void> {
    await page.waitForFunction(() => (window as unknown as FixtureWindow).storageFixtureReady === true, undefined, { timeout: 60_000 });
  }

  // In the shell this needs the control driver: a WebDriver-controlled web view gets WebKit's ephemeral
  // automation storage, whose IndexedDB refuses Blobs.
  it.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')('offers the autosaved project after a reload and restores its clips, media, stills and titles', async () => {
    const page = await env.browser.newPage();
    const logs = page.logs;
    await page.goto(env.server.url + '/tests/browser/storage-fixture.html');
    await ready(page);

    const written = await page.evaluate(() => (window as unknown as FixtureWindow).storageFixture.writeProject());
    expect(written.slots).toEqual([0, 1]);

    await page.reload();
    await ready(page);
    const offer = await page.evaluate(() => (window as unknown as FixtureWindow).storageFixture.offer());
    expect(offer.current).not.toMatch(/^Recovery Demo/);
    expect(offer.saves.map((s) => s.id)).toEqual([`${written.projectId}-slot-1`, `${written.projectId}-slot-0`]);
    expect(offer.saves[0]).toMatchObject({ projectName: 'Recovery Demo 2', isRecovery: true });

    const restored = await page.evaluate((id) => (window as unknown as FixtureWindow).storageFixture.recover(id), offer.saves[0]!.id);
    expect(restored, logs.join('\n')).toMatchObject({
      restored: true,
      id: written.projectId,
      name: 'Recovery Demo 2',
      clips: ['clip-a', 'clip-b'],
      duration: 10,
      titles: ['Hello again'],
      thumbnailLoads: true,
    });
    expect(restored.blobSize).toBeGreaterThan(0);
    // The video's stills are made again from its stored file: the library card and the clips' filmstrip.
    expect(restored.videoThumbnailLoads, logs.join('\n')).toBe(true);
    expect(restored.videoFilmstripLoads.length, logs.join('\n')).toBeGreaterThan(0);
    expect(restored.videoFilmstripLoads.every(Boolean)).toBe(true);
  });
});
