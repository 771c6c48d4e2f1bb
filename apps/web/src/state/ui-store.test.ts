// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { UIStore } from './ui-store';

const KEY = 'vexmoor-ui-preferences';

/** A fresh store module, created over whatever local storage holds now. */
async function freshStore() {
  vi.resetModules();
  return import('./ui-store');
}

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null') as { state: Record<string, unknown>; version: unknown } | null;

describe('UIStore persistence', () => {
  beforeEach(() => localStorage.clear());

  it('migrates a version-0 record: default snapping, stored panels kept, rewritten as version 1 at once', async () => {
    const panels = { inspector: { visible: false, width: 420 } };
    localStorage.setItem(
      KEY,
      JSON.stringify({ version: 0, state: { snapSettings: { enabled: false, gridSize: 5 }, panels, theme: 'light' } }),
    );
    const { useUIStore, DEFAULT_SNAP_SETTINGS } = await freshStore();
    const s = useUIStore.getState();
    expect(s.snapSettings).toEqual(DEFAULT_SNAP_SETTINGS);
    expect(s.panels).toEqual(panels);
    expect(s.theme).toBe('light');
    const record = stored();
    expect(record?.version).toBe(1);
    expect(Object.keys(record!.state)).toEqual([
      'snapSettings',
      'panels',
      'shortcuts',
      'theme',
      'showWaveforms',
      'showThumbnails',
      'showKeyframes',
      'autoScroll',
      'timelineMaximized',
      'skipWelcomeScreen',
      'inspectorActiveTab',
    ]);
    expect(record!.state.panels).toEqual(panels);
  });

  it.each([
    ['not JSON', '{oops'],
    ['a version-0 record whose state is null', JSON.stringify({ version: 0, state: null })],
  ])('keeps the defaults for %s', async (_label, text) => {
    localStorage.setItem(KEY, text);
    const { useUIStore, DEFAULT_PANELS } = await freshStore();
    expect(useUIStore.getState().panels).toEqual(DEFAULT_PANELS);
    useUIStore.getState().setTheme('light');
    expect(stored()).toMatchObject({ version: 1, state: { theme: 'light' } });
  });

  it('restores a record whose version is not a number without migrating it', async () => {
    localStorage.setItem(KEY, JSON.stringify({ version: 'x', state: { snapSettings: { enabled: false }, timelineMaximized: true } }));
    const { useUIStore } = await freshStore();
    expect(useUIStore.getState().snapSettings).toEqual({ enabled: false });
    expect(useUIStore.getState().timelineMaximized).toBe(true);
    expect(stored()?.version).toBe('x');
  });

  it('writes only the persisted fields on every change, never the selection or modal data', async () => {
    const { useUIStore } = await freshStore();
    useUIStore.getState().select({ type: 'clip', id: 'c1' });
    useUIStore.getState().openModal('search', { secret: 1 });
    const record = stored();
    expect(record?.version).toBe(1);
    expect(record!.state).not.toHaveProperty('selectedItems');
    expect(record!.state).not.toHaveProperty('modalData');
  });

  it('a restored panel map without audioMixer gains an entry holding only visible when toggled', async () => {
    localStorage.setItem(KEY, JSON.stringify({ version: 1, state: { panels: { inspector: { visible: true, width: 300 } } } }));
    const { useUIStore } = await freshStore();
    expect(useUIStore.getState().panels.audioMixer).toBeUndefined();
    useUIStore.getState().togglePanel('audioMixer');
    expect(useUIStore.getState().panels.audioMixer).toEqual({ visible: true });
  });

  it('raises a refused storage write to the caller after the change took effect', async () => {
    const { useUIStore } = await freshStore();
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    try {
      expect(() => useUIStore.getState().setTheme('light')).toThrow('QuotaExceededError');
      expect(useUIStore.getState().theme).toBe('light');
    } finally {
      spy.mockRestore();
    }
  });
});

describe('UIStore actions', () => {
  let store: { getState: () => UIStore };
  beforeEach(async () => {
    localStorage.clear();
    store = (await freshStore()).useUIStore;
  });

  it('clamps panel widths, grid size and snap threshold', () => {
    const s = store.getState();
    s.setPanelWidth('inspector', 1000);
    expect(store.getState().panels.inspector).toEqual({ visible: true, width: 800 });
    s.setPanelWidth('inspector', 150);
    expect(store.getState().panels.inspector?.width).toBe(200);
    s.setGridSize(0);
    s.setSnapThreshold(0);
    expect(store.getState().snapSettings).toMatchObject({ gridSize: 0.01, snapThreshold: 1, enabled: true });
  });

  it('selects by id: additive repeats change nothing, plain select replaces, deselect moves the last item back', () => {
    const a = { type: 'clip' as const, id: 'a' };
    const b = { type: 'text-clip' as const, id: 'b' };
    const c = { type: 'shape-clip' as const, id: 'c' };
    const s = store.getState();
    s.selectMultiple([a, b, c]);
    expect(s.getSelectedClipIds()).toEqual(['a', 'b', 'c']);
    const before = store.getState();
    s.select({ type: 'clip', id: 'b', trackId: 't' }, true);
    expect(store.getState().selectedItems).toBe(before.selectedItems);
    expect(store.getState().lastSelectedItem).toBe(c);
    s.deselect('c');
    expect(store.getState().selectedItems).toEqual([a, b]);
    expect(store.getState().lastSelectedItem).toBe(b);
    s.select(c);
    expect(store.getState().selectedItems).toEqual([c]);
    s.selectMultiple([]);
    expect(store.getState().lastSelectedItem).toBeNull();
  });

  it('crop mode keeps a clip id only when turned on with one; skipping the welcome screen hides it', () => {
    const s = store.getState();
    s.setCropMode(true);
    expect(store.getState().cropClipId).toBeNull();
    s.setCropMode(true, 'x');
    expect(store.getState().cropClipId).toBe('x');
    s.setCropMode(false, 'x');
    expect(store.getState()).toMatchObject({ cropMode: false, cropClipId: null });
    s.setSkipWelcomeScreen(false);
    expect(store.getState().showWelcomeScreen).toBe(true);
    s.setSkipWelcomeScreen(true);
    expect(store.getState()).toMatchObject({ skipWelcomeScreen: true, showWelcomeScreen: false });
  });
});
