/**
 * Keyboard shortcuts of the editor: every keyed action is described once in `DEFAULT_SHORTCUTS` and
 * matched by the one `shortcutManager`. Changed bindings persist in local storage under
 * "vexmoor_shortcuts" (only those that differ from their default), the active preset under
 * "vexmoor_shortcut_preset".
 *
 * Key combinations are lower-case parts joined by "+": modifiers first ("cmd"/"meta", "ctrl",
 * "shift", "alt"/"option"), the key last. "cmd" and "ctrl" mean the same key press, so every
 * comparison of two combinations goes through their canonical form. The plus key itself is written
 * "plus" (a literal "+" would read as a separator).
 */

export type ShortcutCategory = 'playback' | 'editing' | 'selection' | 'timeline' | 'view' | 'file' | 'tools';

export interface ShortcutDefinition {
  id: string;
  name: string;
  description: string;
  category: ShortcutCategory;
  defaultKey: string;
  currentKey: string;
  action: string;
  enabled: boolean;
}

export interface ShortcutPreset {
  id: string;
  name: string;
  description: string;
  shortcuts: Record<string, string>;
}

export interface ParsedKeyCombo {
  key: string;
  meta: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export type ShortcutHandler = (event: KeyboardEvent) => void;

type Row = [id: string, name: string, description: string, category: ShortcutCategory, defaultKey: string];

const ROWS: Row[] = [
  ['playback.playPause', 'Play/Pause', 'Toggle playback', 'playback', 'space'],
  ['playback.frameBack', 'Frame Back', 'Move back one frame', 'playback', 'arrowleft'],
  ['playback.frameForward', 'Frame Forward', 'Move forward one frame', 'playback', 'arrowright'],
  ['playback.secondBack', 'Second Back', 'Move back one second', 'playback', 'shift+arrowleft'],
  ['playback.secondForward', 'Second Forward', 'Move forward one second', 'playback', 'shift+arrowright'],
  ['playback.jump5Back', 'Jump 5s Back', 'Move back 5 seconds', 'playback', 'arrowup'],
  ['playback.jump5Forward', 'Jump 5s Forward', 'Move forward 5 seconds', 'playback', 'arrowdown'],
  ['playback.goToStart', 'Go to Start', 'Jump to timeline start', 'playback', 'home'],
  ['playback.goToEnd', 'Go to End', 'Jump to timeline end', 'playback', 'end'],
  ['playback.prevClip', 'Previous Clip', 'Jump to previous clip edge', 'playback', '['],
  ['playback.nextClip', 'Next Clip', 'Jump to next clip edge', 'playback', ']'],
  ['editing.undo', 'Undo', 'Undo last action', 'editing', 'cmd+z'],
  ['editing.redo', 'Redo', 'Redo last undone action', 'editing', 'cmd+shift+z'],
  ['editing.cut', 'Cut', 'Cut selected clips', 'editing', 'cmd+x'],
  ['editing.copy', 'Copy', 'Copy selected clips', 'editing', 'cmd+c'],
  ['editing.paste', 'Paste', 'Paste clips at playhead', 'editing', 'cmd+v'],
  ['editing.duplicate', 'Duplicate', 'Duplicate selected clip', 'editing', 'cmd+d'],
  ['editing.delete', 'Delete', 'Delete selected clips', 'editing', 'delete'],
  ['editing.rippleDelete', 'Ripple Delete', 'Delete and close gap', 'editing', 'shift+delete'],
  ['editing.split', 'Split', 'Split clip at playhead', 'editing', 's'],
  ['editing.trimStart', 'Trim Start', 'Trim clip start to playhead', 'editing', 'q'],
  ['editing.trimEnd', 'Trim End', 'Trim clip end to playhead', 'editing', 'w'],
  ['selection.selectAll', 'Select All', 'Select all clips', 'selection', 'cmd+a'],
  ['selection.deselect', 'Deselect', 'Clear selection', 'selection', 'escape'],
  ['timeline.toggleSnap', 'Toggle Snap', 'Toggle snapping', 'timeline', 'n'],
  ['timeline.zoomIn', 'Zoom In', 'Zoom in timeline', 'timeline', 'cmd+='],
  ['timeline.zoomOut', 'Zoom Out', 'Zoom out timeline', 'timeline', 'cmd+-'],
  ['timeline.fitTimeline', 'Fit Timeline', 'Fit timeline to view', 'timeline', 'cmd+0'],
  ['view.showShortcuts', 'Show Shortcuts', 'Show keyboard shortcuts', 'view', '?'],
  ['file.save', 'Save', 'Save project', 'file', 'cmd+s'],
  ['file.saveAs', 'Save As…', 'Save project to a new file', 'file', 'cmd+shift+s'],
  ['file.open', 'Open…', 'Open a project file', 'file', 'cmd+o'],
  ['file.export', 'Export', 'Export video', 'file', 'cmd+e'],
  ['tools.addText', 'Add Text', 'Add text clip', 'tools', 't'],
  ['tools.addMarker', 'Add Marker', 'Add marker at playhead', 'tools', 'm'],
];

/** Every keyed action in its fixed order: the order decides which of two equal bindings wins. */
export const DEFAULT_SHORTCUTS: readonly ShortcutDefinition[] = ROWS.map(([id, name, description, category, defaultKey]) => ({
  id,
  name,
  description,
  category,
  defaultKey,
  currentKey: defaultKey,
  action: id,
  enabled: true,
}));

export const SHORTCUT_CATEGORIES: readonly { id: ShortcutCategory; name: string }[] = [
  { id: 'playback', name: 'Playback' },
  { id: 'editing', name: 'Editing' },
  { id: 'selection', name: 'Selection' },
  { id: 'timeline', name: 'Timeline' },
  { id: 'view', name: 'View' },
  { id: 'file', name: 'File' },
  { id: 'tools', name: 'Tools' },
];

export const SHORTCUT_PRESETS: readonly ShortcutPreset[] = [
  { id: 'vexmoor', name: 'Vexmoor Default', description: 'Default Vexmoor shortcuts', shortcuts: {} },
  {
    id: 'capcut',
    name: 'CapCut',
    description: 'CapCut-style shortcuts',
    shortcuts: { 'editing.split': 'ctrl+b', 'playback.playPause': 'space', 'editing.delete': 'delete' },
  },
  {
    id: 'premiere',
    name: 'Adobe Premiere',
    description: 'Premiere Pro-style shortcuts',
    shortcuts: {
      'editing.split': 'cmd+k',
      'playback.playPause': 'space',
      'playback.frameBack': 'arrowleft',
      'playback.frameForward': 'arrowright',
      'editing.rippleDelete': 'shift+delete',
    },
  },
  {
    id: 'finalcut',
    name: 'Final Cut Pro',
    description: 'Final Cut Pro-style shortcuts',
    shortcuts: { 'editing.split': 'cmd+b', 'playback.playPause': 'space', 'editing.trimStart': '[', 'editing.trimEnd': ']' },
  },
  {
    id: 'davinci',
    name: 'DaVinci Resolve',
    description: 'DaVinci Resolve-style shortcuts',
    shortcuts: { 'editing.split': 'cmd+\\', 'playback.playPause': 'space', 'editing.rippleDelete': 'shift+backspace' },
  },
];

export const SHORTCUTS_STORAGE_KEY = 'vexmoor_shortcuts';
export const PRESET_STORAGE_KEY = 'vexmoor_shortcut_preset';
export const DEFAULT_PRESET_ID = 'vexmoor';

/** The name under which a key value is written in a combination. */
export function keyName(key: string): string {
  const lower = key.toLowerCase();
  if (lower === '+') return 'plus';
  if (lower === ' ') return 'space';
  return lower;
}

export function parseKeyCombo(combination: string): ParsedKeyCombo {
  let lower = combination.toLowerCase();
  // A combination that ends in "+" has the plus key itself last ("+", "shift++").
  const plusKey = lower === '+' || lower.endsWith('++');
  if (plusKey) lower = lower.slice(0, Math.max(0, lower.length - 2));
  const modifiers = lower ? lower.split('+') : [];
  const key = plusKey ? 'plus' : (modifiers.pop() ?? '');
  return {
    key: keyName(key),
    meta: modifiers.includes('cmd') || modifiers.includes('meta'),
    ctrl: modifiers.includes('ctrl'),
    shift: modifiers.includes('shift'),
    alt: modifiers.includes('alt') || modifiers.includes('option'),
  };
}

/**
 * The canonical text of a combination: "cmd" for either command modifier, then "shift", then "alt",
 * then the key. Two combinations that match the same key presses have the same canonical text.
 */
export function canonicalKeyCombo(combination: string): string {
  const parsed = parseKeyCombo(combination);
  const parts: string[] = [];
  if (parsed.meta || parsed.ctrl) parts.push('cmd');
  if (parsed.shift) parts.push('shift');
  if (parsed.alt) parts.push('alt');
  parts.push(parsed.key);
  return parts.join('+');
}

/** The combination a key press makes, as the shortcuts dialog records it; null for a lone modifier. */
export function comboOfKeyEvent(event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>): string | null {
  if (['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) return null;
  const parts: string[] = [];
  if (event.metaKey || event.ctrlKey) parts.push('cmd');
  if (event.shiftKey) parts.push('shift');
  if (event.altKey) parts.push('alt');
  parts.push(keyName(event.key));
  return parts.join('+');
}

const KEY_SYMBOLS: Record<string, string> = {
  space: 'Space',
  plus: '+',
  arrowleft: '←',
  arrowright: '→',
  arrowup: '↑',
  arrowdown: '↓',
  delete: 'Del',
  backspace: '⌫',
  escape: 'Esc',
  enter: '↵',
  tab: '⇥',
  home: 'Home',
  end: 'End',
};

/** The Mac's names: its delete key is written ⌫. */
const MAC_KEY_SYMBOLS: Record<string, string> = { ...KEY_SYMBOLS, delete: '⌫' };
/** Linux and Windows write the keys out. */
const OTHER_KEY_SYMBOLS: Record<string, string> = { ...KEY_SYMBOLS, backspace: 'Backspace', enter: 'Enter', tab: 'Tab' };

/** Which way keys are written: with the Mac's glyphs, or spelt out as on Linux and Windows. */
export type KeyPlatform = 'mac' | 'other';

/** The platform the editor runs on, as far as key labels go. */
export function keyPlatform(): KeyPlatform {
  if (typeof navigator === 'undefined') return 'other';
  const platform = navigator.platform ?? '';
  if (platform) return /^(Mac|iPhone|iPad|iPod)/i.test(platform) ? 'mac' : 'other';
  return /Macintosh|Mac OS X|iPhone|iPad/.test(navigator.userAgent ?? '') ? 'mac' : 'other';
}

/** A combination as the platform writes it: "⌘⇧Z" on a Mac, "Ctrl+Shift+Z" elsewhere. */
export function formatKeyCombo(parsed: ParsedKeyCombo, platform: KeyPlatform = keyPlatform()): string {
  if (platform === 'mac') {
    let text = '';
    if (parsed.meta || parsed.ctrl) text += '⌘';
    if (parsed.shift) text += '⇧';
    if (parsed.alt) text += '⌥';
    return text + (MAC_KEY_SYMBOLS[parsed.key] ?? parsed.key.toUpperCase());
  }
  const parts: string[] = [];
  if (parsed.meta || parsed.ctrl) parts.push('Ctrl');
  if (parsed.shift) parts.push('Shift');
  if (parsed.alt) parts.push('Alt');
  parts.push(OTHER_KEY_SYMBOLS[parsed.key] ?? parsed.key.toUpperCase());
  return parts.join('+');
}

type KeyPress = Pick<KeyboardEvent, 'key' | 'code' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>;

/**
 * Whether a key press makes the combination: its key value or its code names the key, either command
 * modifier stands for "cmd" or "ctrl", and Shift and Alt are held exactly as written.
 */
export function keyEventMatches(event: KeyPress, combination: string): boolean {
  const parsed = parseKeyCombo(combination);
  const key = keyName(event.key ?? '');
  const code = (event.code ?? '').toLowerCase();
  return (key === parsed.key || code === parsed.key) && (parsed.meta || parsed.ctrl) === (event.metaKey || event.ctrlKey) && parsed.shift === event.shiftKey && parsed.alt === event.altKey;
}

function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const element = target as HTMLElement;
  return element.tagName === 'INPUT' || element.tagName === 'TEXTAREA' || element.isContentEditable === true;
}

const CONTROL_ROLES = new Set(['button', 'checkbox', 'switch', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option', 'radio', 'tab', 'slider', 'link']);

/** The keys a focused slider moves its value with. */
const SLIDER_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

/**
 * Whether the key press belongs to a focused control: Space and Enter without modifiers press a
 * button, toggle a switch or open a list, as they do anywhere else, rather than run a shortcut; the
 * arrows, Home, End and the page keys move a slider drawn without an input (a `role="slider"` thumb)
 * rather than the playhead.
 */
function isControlPress(event: Pick<KeyboardEvent, 'key' | 'target' | 'metaKey' | 'ctrlKey' | 'altKey'>): boolean {
  if (event.metaKey || event.ctrlKey || event.altKey) return false;
  const target = event.target as HTMLElement | null;
  if (!target || typeof target.tagName !== 'string') return false;
  if (SLIDER_KEYS.has(event.key)) return target.getAttribute('role') === 'slider';
  if (event.key !== ' ' && event.key !== 'Enter') return false;
  const tag = target.tagName;
  if (tag === 'BUTTON' || tag === 'SELECT' || tag === 'SUMMARY' || (tag === 'A' && target.hasAttribute('href'))) return true;
  const role = target.getAttribute('role');
  return role !== null && CONTROL_ROLES.has(role);
}

/** A stored record of changed bindings; anything that is not an object of strings reads as none. */
function readStoredBindings(text: string | null): Record<string, string> {
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter((entry): entry is [string, string] => typeof entry[1] === 'string'));
  } catch {
    console.warn(`[Shortcuts] Ignoring unreadable ${SHORTCUTS_STORAGE_KEY}`);
    return {};
  }
}

function defaultStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export class ShortcutManager {
  private readonly shortcuts = new Map<string, ShortcutDefinition>();
  private readonly handlers = new Map<string, Set<ShortcutHandler>>();
  private activePreset = DEFAULT_PRESET_ID;
  private isListening = false;
  private readonly storage: Storage | null;
  private readonly listeners = new Set<() => void>();
  private changes = 0;

  constructor(storage: Storage | null = defaultStorage()) {
    this.storage = storage;
    for (const definition of DEFAULT_SHORTCUTS) this.shortcuts.set(definition.id, { ...definition });
    this.loadShortcuts();
    this.loadPreset();
  }

  private read(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch (error) {
      console.warn(`[Shortcuts] Could not store ${key}:`, error);
    }
  }

  loadShortcuts(): void {
    const stored = readStoredBindings(this.read(SHORTCUTS_STORAGE_KEY));
    for (const definition of this.shortcuts.values()) definition.currentKey = stored[definition.id] ?? definition.defaultKey;
  }

  loadPreset(): void {
    const stored = this.read(PRESET_STORAGE_KEY);
    if (stored) this.activePreset = stored;
  }

  /** Calls `listener` after every change of a binding (a new key, a reset, a preset); returns its remover. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** A number that changes whenever a binding does, for views that show keys. */
  get revision(): number {
    return this.changes;
  }

  saveShortcuts(): void {
    const changed: Record<string, string> = {};
    for (const definition of this.shortcuts.values()) if (definition.currentKey !== definition.defaultKey) changed[definition.id] = definition.currentKey;
    this.write(SHORTCUTS_STORAGE_KEY, JSON.stringify(changed));
    this.changes++;
    for (const listener of [...this.listeners]) listener();
  }

  savePreset(): void {
    this.write(PRESET_STORAGE_KEY, this.activePreset);
  }

  startListening(): void {
    if (this.isListening || typeof window === 'undefined') return;
    window.addEventListener('keydown', this.handleKeyDown);
    this.isListening = true;
  }

  stopListening(): void {
    if (!this.isListening) return;
    window.removeEventListener('keydown', this.handleKeyDown);
    this.isListening = false;
  }

  get listening(): boolean {
    return this.isListening;
  }

  readonly handleKeyDown = (event: KeyboardEvent): void => {
    if (isTypingTarget(event.target) || isControlPress(event)) return;
    const definition = this.findMatchingShortcut(event);
    if (!definition) return;
    event.preventDefault();
    event.stopPropagation();
    this.executeAction(definition.action, event);
  };

  findMatchingShortcut(event: KeyPress): ShortcutDefinition | undefined {
    for (const definition of this.shortcuts.values()) {
      if (definition.enabled && keyEventMatches(event, definition.currentKey)) return definition;
    }
    return undefined;
  }

  executeAction(action: string, event: KeyboardEvent): void {
    for (const handler of [...(this.handlers.get(action) ?? [])]) handler(event);
  }

  registerHandler(action: string, handler: ShortcutHandler): () => void {
    let set = this.handlers.get(action);
    if (!set) {
      set = new Set();
      this.handlers.set(action, set);
    }
    set.add(handler);
    return () => {
      this.handlers.get(action)?.delete(handler);
    };
  }

  getShortcut(id: string): ShortcutDefinition | undefined {
    const definition = this.shortcuts.get(id);
    return definition ? { ...definition } : undefined;
  }

  getAllShortcuts(): ShortcutDefinition[] {
    return [...this.shortcuts.values()].map((definition) => ({ ...definition }));
  }

  getShortcutsByCategory(category: ShortcutCategory): ShortcutDefinition[] {
    return this.getAllShortcuts().filter((definition) => definition.category === category);
  }

  /** False for an unknown id or a combination another action holds (aliases such as ctrl/cmd count as the same). */
  setShortcut(id: string, combination: string): boolean {
    const definition = this.shortcuts.get(id);
    if (!definition || this.findConflict(combination, id)) return false;
    definition.currentKey = combination;
    this.saveShortcuts();
    return true;
  }

  /** Exchanges the keys of two actions, so a key wanted for one moves there and the other takes its old key. */
  swapShortcuts(id: string, otherId: string): boolean {
    const definition = this.shortcuts.get(id);
    const other = this.shortcuts.get(otherId);
    if (!definition || !other || id === otherId) return false;
    [definition.currentKey, other.currentKey] = [other.currentKey, definition.currentKey];
    this.saveShortcuts();
    return true;
  }

  resetShortcut(id: string): void {
    const definition = this.shortcuts.get(id);
    if (!definition) return;
    definition.currentKey = definition.defaultKey;
    this.saveShortcuts();
  }

  resetAllShortcuts(): void {
    for (const definition of this.shortcuts.values()) definition.currentKey = definition.defaultKey;
    this.saveShortcuts();
  }

  /** The first other action whose binding matches the same key presses as `combination`. */
  findConflict(combination: string, exceptId?: string): ShortcutDefinition | undefined {
    const wanted = canonicalKeyCombo(combination);
    for (const definition of this.shortcuts.values()) {
      if (definition.id !== exceptId && canonicalKeyCombo(definition.currentKey) === wanted) return { ...definition };
    }
    return undefined;
  }

  getPresets(): ShortcutPreset[] {
    return SHORTCUT_PRESETS.map((preset) => ({ ...preset, shortcuts: { ...preset.shortcuts } }));
  }

  getActivePreset(): string {
    return this.activePreset;
  }

  /** Resets every binding, then sets the preset's overrides without conflict tests. */
  applyPreset(id: string): void {
    const preset = SHORTCUT_PRESETS.find((candidate) => candidate.id === id);
    if (!preset) return;
    for (const definition of this.shortcuts.values()) definition.currentKey = definition.defaultKey;
    for (const [action, combination] of Object.entries(preset.shortcuts)) {
      const definition = this.shortcuts.get(action);
      if (definition) definition.currentKey = combination;
    }
    this.activePreset = id;
    this.saveShortcuts();
    this.savePreset();
  }

  formatShortcut(id: string): string {
    const definition = this.shortcuts.get(id);
    return definition ? formatKeyCombo(parseKeyCombo(definition.currentKey)) : '';
  }

  getCategories(): ShortcutCategory[] {
    return SHORTCUT_CATEGORIES.map((category) => category.id);
  }

  getCategoryName(category: string): string {
    return SHORTCUT_CATEGORIES.find((entry) => entry.id === category)?.name ?? category;
  }
}

/** The editor's one shortcut manager; its bindings are loaded when this module loads. */
export const shortcutManager = new ShortcutManager();
