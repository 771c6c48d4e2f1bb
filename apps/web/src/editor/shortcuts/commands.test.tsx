// @vitest-environment happy-dom
// The one command table as the user meets it: the timeline's toolbar, the top bar, the clip menu and
// the keys offer the same command, enabled alike, and the key a tooltip or menu shows is the key that
// runs it (read back from the text on screen, not from the table).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { makeProject } from '@/project/actions/test-fixtures';
import { projectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { timelineViewStore } from '@/state/timeline-view-store';
import { bindCommandKeys, commandTitle, type CommandId } from '@/state/commands';
import { shortcutManager } from '@/services/shortcuts/shortcut-manager';
import { ClipContextMenu, TimelineToolbar } from '../timeline/Timeline';
import { EditorTopBar } from '../topbar/EditorTopBar';

/** The key press a shown hint stands for ("Shift+Del" is Shift+Delete, "Ctrl+Z" Ctrl+Z; the Mac's "⇧⌫" and "⌘Z" too). */
function pressShown(hint: string) {
  const words: Record<string, string> = { Del: 'Delete', '⌫': 'Backspace', Backspace: 'Backspace', Space: ' ', Esc: 'Escape' };
  const parts = hint.includes('+') && hint.length > 1 ? hint.split(/\+(?=.)/) : [hint];
  const key = parts[parts.length - 1]!.replace(/^[⌘⇧⌥]+/, '');
  const held = (word: string, glyph: string) => parts.slice(0, -1).includes(word) || hint.includes(glyph);
  act(() => {
    window.dispatchEvent(
      new KeyboardEvent('keydown', {
        key: words[key] ?? key.toLowerCase(),
        ctrlKey: held('Ctrl', '⌘'),
        shiftKey: held('Shift', '⇧'),
        altKey: held('Alt', '⌥'),
        bubbles: true,
        cancelable: true,
      }),
    );
  });
}

const hintOfTitle = (title: string) => /\(([^)]+)\)$/.exec(title)?.[1] ?? '';
const layout = () => JSON.stringify(projectStore.getState().project.timeline.tracks.map((t) => t.clips.map((c) => [c.id, c.startTime, c.duration])));
const toolbarButton = (id: CommandId) => screen.getByRole('button', { name: commandTitle(id), hidden: true }) as HTMLButtonElement;
const menuEntry = (label: string) => screen.getByRole('menuitem', { name: new RegExp(`^${label}\\b`) });
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe('one command table for keys, toolbar, top bar and clip menu', () => {
  let unbind: () => void;
  beforeAll(() => {
    unbind = bindCommandKeys();
    shortcutManager.startListening();
  });
  afterAll(() => {
    unbind();
    shortcutManager.stopListening();
  });
  beforeEach(() => {
    shortcutManager.applyPreset('vexmoor');
    const project = makeProject([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 6, duration: 2 }] }]);
    projectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    projectStore.getState().actionHistory.clear();
    useUIStore.getState().clearSelection();
    timelineViewStore.setState({ playheadPosition: 0 });
  });
  afterEach(cleanup);

  const setUp = (selected: string[], playhead: number) =>
    act(() => {
      useUIStore.getState().selectMultiple(selected.map((id) => ({ id, type: 'clip' as const, trackId: 'v1' })));
      timelineViewStore.setState({ playheadPosition: playhead });
    });

  it.each([
    { case: 'split with the playhead inside the selected clip', id: 'editing.split', menu: 'Split at Playhead', selected: ['a'], playhead: 2, runs: true },
    { case: 'split with the playhead outside the selected clip', id: 'editing.split', menu: 'Split at Playhead', selected: ['a'], playhead: 5, runs: false },
    { case: 'split with the playhead on the clip edge', id: 'editing.split', menu: 'Split at Playhead', selected: ['a'], playhead: 4, runs: false },
    { case: 'split with two clips selected', id: 'editing.split', selected: ['a', 'b'], playhead: 2, runs: false },
    { case: 'delete with one clip selected', id: 'editing.delete', menu: 'Delete', selected: ['a'], playhead: 0, runs: true },
    { case: 'delete with nothing selected', id: 'editing.delete', selected: [], playhead: 0, runs: false },
    { case: 'ripple delete with one clip selected', id: 'editing.rippleDelete', menu: 'Ripple Delete', selected: ['a'], playhead: 0, runs: true },
    { case: 'duplicate with one clip selected', id: 'editing.duplicate', menu: 'Duplicate', selected: ['a'], playhead: 0, runs: true },
    { case: 'undo with nothing to undo', id: 'editing.undo', selected: ['a'], playhead: 0, runs: false },
  ] as { case: string; id: CommandId; menu?: string; selected: string[]; playhead: number; runs: boolean }[])(
    '$case: the same enabled state on every surface, and its shown key does what the button does',
    async ({ id, menu, selected, playhead, runs }) => {
      setUp(selected, playhead);
      render(<TimelineToolbar frameRate={30} />);
      render(<EditorTopBar />);
      render(<ClipContextMenu menu={{ clipId: 'a', x: 0, y: 0 }} onClose={() => undefined} />);

      const buttons = screen.queryAllByRole('button', { name: commandTitle(id), hidden: true }) as HTMLButtonElement[];
      for (const button of buttons) expect(button.disabled).toBe(!runs);
      const shown = new Set(buttons.map((button) => hintOfTitle(button.title)));
      if (menu) {
        const entry = menuEntry(menu);
        expect(entry.getAttribute('aria-disabled') === 'true').toBe(!runs);
        // The media clip menu's "Delete" shows no key; the others show the toolbar's.
        const hint = entry.querySelector('span')?.textContent;
        if (id === 'editing.delete') expect(hint).toBeUndefined();
        else shown.add(hint!);
      }
      // Every surface that shows a key shows the same one.
      expect(shown.size).toBe(1);

      const before = layout();
      pressShown([...shown][0]!);
      await settle();
      if (runs) expect(layout()).not.toBe(before);
      else expect(layout()).toBe(before);
    },
  );

  it('a key changed in the shortcuts list is shown on the button and in the menu, and only the new key runs', async () => {
    setUp(['a'], 2);
    render(<TimelineToolbar frameRate={30} />);
    render(<ClipContextMenu menu={{ clipId: 'a', x: 0, y: 0 }} onClose={() => undefined} />);
    act(() => void shortcutManager.setShortcut('editing.split', 'shift+x'));
    expect(toolbarButton('editing.split').title).toBe('Split (Shift+X)');
    expect(menuEntry('Split at Playhead').textContent).toBe('Split at Playhead Shift+X');
    const before = layout();
    pressShown('S');
    await settle();
    expect(layout()).toBe(before);
    pressShown('Shift+X');
    await expect.poll(() => projectStore.getState().getClip('a')?.duration).toBe(2);
  });

  it('the clip menu acts on its own clip; the toolbar and the keys on the selection', async () => {
    setUp(['b'], 1);
    render(<TimelineToolbar frameRate={30} />);
    render(<ClipContextMenu menu={{ clipId: 'a', x: 0, y: 0 }} onClose={() => undefined} />);
    // The playhead is in "a" only: the menu of "a" splits, the toolbar's split (on "b") is off.
    expect(toolbarButton('editing.split').disabled).toBe(true);
    fireEvent.click(menuEntry('Split at Playhead'));
    await expect.poll(() => projectStore.getState().getClip('a')?.duration).toBe(1);
    // Deleting "b" from the toolbar, and undoing it with the top bar's button, one step each.
    fireEvent.click(toolbarButton('editing.delete'));
    await expect.poll(() => projectStore.getState().getClip('b')).toBeUndefined();
    expect(useUIStore.getState().selectedItems).toEqual([]);
    render(<EditorTopBar />);
    const undo = screen.getAllByRole('button', { name: commandTitle('editing.undo'), hidden: true });
    expect(undo.every((button) => !(button as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.click(undo[1]!);
    await expect.poll(() => projectStore.getState().getClip('b')).toBeDefined();
  });
});
