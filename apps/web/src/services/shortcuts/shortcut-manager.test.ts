// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_SHORTCUTS,
  PRESET_STORAGE_KEY,
  SHORTCUTS_STORAGE_KEY,
  ShortcutManager,
  comboOfKeyEvent,
  formatKeyCombo,
  parseKeyCombo,
} from './shortcut-manager';

const press = (key: string, init: KeyboardEventInit = {}, target?: EventTarget) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  (target ?? window).dispatchEvent(event);
  return event;
};

describe('shortcut manager', () => {
  let manager: ShortcutManager;
  const fired: string[] = [];

  beforeEach(() => {
    localStorage.clear();
    fired.length = 0;
    manager = new ShortcutManager(localStorage);
    for (const { id } of DEFAULT_SHORTCUTS) manager.registerHandler(id, () => fired.push(id));
    manager.startListening();
  });
  afterEach(() => manager.stopListening());

  it.each([
    ['Ctrl+Z', 'z', { ctrlKey: true }, 'editing.undo'],
    ['Cmd+Z', 'z', { metaKey: true }, 'editing.undo'],
    ['Shift+Ctrl+Z', 'Z', { ctrlKey: true, shiftKey: true }, 'editing.redo'],
    ['Ctrl+Shift+Alt+Z', 'Z', { ctrlKey: true, shiftKey: true, altKey: true }, undefined],
    ['space by its code', ' ', { code: 'Space' }, 'playback.playPause'],
    ['"?" without Shift', '?', {}, 'view.showShortcuts'],
    ['"?" with Shift', '?', { shiftKey: true }, undefined],
  ] as const)('%s', (_name, key, init, expected) => {
    const event = press(key, init);
    expect(fired).toEqual(expected ? [expected] : []);
    expect(event.defaultPrevented).toBe(expected !== undefined);
  });

  it('leaves key presses aimed at inputs, sliders and text areas alone', () => {
    for (const element of [Object.assign(document.createElement('input'), { type: 'range' }), document.createElement('input'), document.createElement('textarea')]) {
      document.body.append(element);
      press(' ', { code: 'Space' }, element);
      press('z', { ctrlKey: true }, element);
      element.remove();
    }
    expect(fired).toEqual([]);
  });

  it("leaves a slider thumb's keys to it: Home, End and the arrows move the slider, not the playhead", () => {
    const thumb = Object.assign(document.createElement('span'), { tabIndex: 0 });
    thumb.setAttribute('role', 'slider');
    const plain = Object.assign(document.createElement('div'), { tabIndex: 0 });
    document.body.append(thumb, plain);
    for (const key of ['Home', 'End', 'ArrowLeft', 'ArrowUp']) press(key, {}, thumb);
    expect(fired).toEqual([]);
    press('End', {}, plain);
    press('z', { ctrlKey: true }, thumb);
    expect(fired).toEqual(['playback.goToEnd', 'editing.undo']);
    thumb.remove();
    plain.remove();
  });

  it('Space and Enter on a focused control press the control; modified keys and Space elsewhere still run shortcuts', () => {
    const button = document.createElement('button');
    const tab = Object.assign(document.createElement('div'), { tabIndex: 0 });
    tab.setAttribute('role', 'tab');
    const plain = Object.assign(document.createElement('div'), { tabIndex: 0 });
    document.body.append(button, tab, plain);
    const spaceOnButton = press(' ', { code: 'Space' }, button);
    press(' ', { code: 'Space' }, tab);
    expect(fired).toEqual([]);
    expect(spaceOnButton.defaultPrevented).toBe(false);
    press('z', { ctrlKey: true }, button);
    press(' ', { code: 'Space' }, plain);
    expect(fired).toEqual(['editing.undo', 'playback.playPause']);
    button.remove();
    tab.remove();
    plain.remove();
  });

  it('stores only changed bindings, and an empty object after a reset', () => {
    expect(manager.setShortcut('editing.split', 'x')).toBe(true);
    expect(JSON.parse(localStorage.getItem(SHORTCUTS_STORAGE_KEY)!)).toEqual({ 'editing.split': 'x' });
    press('x');
    expect(fired).toEqual(['editing.split']);
    manager.resetShortcut('editing.split');
    expect(JSON.parse(localStorage.getItem(SHORTCUTS_STORAGE_KEY)!)).toEqual({});
    expect(new ShortcutManager(localStorage).getShortcut('editing.split')?.currentKey).toBe('s');
  });

  it('refuses a binding that matches the same key presses as another action, cmd and ctrl alike', () => {
    expect(manager.setShortcut('editing.split', 'cmd+z')).toBe(false);
    expect(manager.setShortcut('editing.split', 'ctrl+z')).toBe(false);
    expect(manager.setShortcut('editing.split', 'Meta+Z')).toBe(false);
    expect(manager.findConflict('ctrl+shift+z', 'editing.split')?.id).toBe('editing.redo');
    expect(manager.getShortcut('editing.split')?.currentKey).toBe('s');
    expect(manager.setShortcut('no.such.action', 'x')).toBe(false);
    // Its own binding is no conflict.
    expect(manager.setShortcut('editing.undo', 'ctrl+z')).toBe(true);
  });

  it('loads past unreadable or malformed stored bindings', () => {
    for (const text of ['{not json', '[1,2]', '"text"', '{"editing.split": 5, "editing.cut": "cmd+k"}']) {
      localStorage.setItem(SHORTCUTS_STORAGE_KEY, text);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const loaded = new ShortcutManager(localStorage);
      expect(loaded.getShortcut('editing.split')?.currentKey).toBe('s');
      expect(loaded.getShortcut('editing.cut')?.currentKey).toBe(text.includes('cmd+k') ? 'cmd+k' : 'cmd+x');
    }
  });

  it('applying "capcut" then "vexmoor" leaves every binding at its default', () => {
    manager.setShortcut('editing.copy', 'cmd+shift+c');
    manager.applyPreset('capcut');
    expect(manager.getShortcut('editing.split')?.currentKey).toBe('ctrl+b');
    expect(manager.getShortcut('editing.copy')?.currentKey).toBe('cmd+c');
    manager.applyPreset('vexmoor');
    expect(manager.getAllShortcuts().every((d) => d.currentKey === d.defaultKey)).toBe(true);
    expect(localStorage.getItem(PRESET_STORAGE_KEY)).toBe('vexmoor');
    expect(JSON.parse(localStorage.getItem(SHORTCUTS_STORAGE_KEY)!)).toEqual({});
    manager.applyPreset('unknown');
    expect(manager.getActivePreset()).toBe('vexmoor');
  });

  it('after "finalcut" the earlier entries win "[" and "]"', () => {
    manager.applyPreset('finalcut');
    press('[');
    press(']');
    expect(fired).toEqual(['playback.prevClip', 'playback.nextClip']);
    expect(new ShortcutManager(localStorage).getActivePreset()).toBe('finalcut');
  });

  it('a recorded plus key is a live binding, and an old "shift++" reads the same', () => {
    const combo = comboOfKeyEvent({ key: '+', shiftKey: true, metaKey: false, ctrlKey: false, altKey: false });
    expect(combo).toBe('shift+plus');
    expect(manager.setShortcut('tools.addText', combo!)).toBe(true);
    press('+', { shiftKey: true, code: 'Equal' });
    expect(fired).toEqual(['tools.addText']);
    expect(parseKeyCombo('shift++')).toEqual(parseKeyCombo('shift+plus'));
    expect(manager.formatShortcut('tools.addText')).toBe('Shift++');
  });

  it('records combinations as the dialog does and formats them', () => {
    expect(comboOfKeyEvent({ key: 'Shift', shiftKey: true, metaKey: false, ctrlKey: false, altKey: false })).toBeNull();
    expect(comboOfKeyEvent({ key: 'K', ctrlKey: true, shiftKey: false, metaKey: false, altKey: false })).toBe('cmd+k');
    expect(comboOfKeyEvent({ key: ' ', ctrlKey: false, shiftKey: false, metaKey: false, altKey: false })).toBe('space');
    // The keys are written as the platform writes them: the tests run on Linux.
    const written = (combo: string) => [formatKeyCombo(parseKeyCombo(combo), 'mac'), formatKeyCombo(parseKeyCombo(combo), 'other')];
    expect(written('cmd+shift+alt+arrowleft')).toEqual(['⌘⇧⌥←', 'Ctrl+Shift+Alt+←']);
    expect(written('ctrl+k')).toEqual(['⌘K', 'Ctrl+K']);
    expect(written('cmd+c')).toEqual(['⌘C', 'Ctrl+C']);
    expect(written('delete')).toEqual(['⌫', 'Del']);
    expect(written('shift+delete')).toEqual(['⇧⌫', 'Shift+Del']);
    expect(written('backspace')).toEqual(['⌫', 'Backspace']);
    expect(written('enter')).toEqual(['↵', 'Enter']);
    expect(manager.formatShortcut('playback.playPause')).toBe('Space');
    // Menus show the bound key: Ripple Delete is Shift and the Delete key, not Backspace.
    expect(manager.formatShortcut('editing.rippleDelete')).toBe('Shift+Del');
    expect(manager.formatShortcut('editing.delete')).toBe('Del');
    expect(manager.formatShortcut('nope')).toBe('');
  });

  it('listens once, stops on request and removes handlers it was handed back', () => {
    manager.startListening();
    press('n');
    expect(fired).toEqual(['timeline.toggleSnap']);
    const extra = vi.fn();
    const remove = manager.registerHandler('timeline.toggleSnap', extra);
    remove();
    manager.stopListening();
    press('n');
    expect(fired).toEqual(['timeline.toggleSnap']);
    expect(extra).not.toHaveBeenCalled();
  });
});
