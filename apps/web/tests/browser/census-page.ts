// The census's hands and eyes in the page: finds the controls of a part of the interface, names them
// as a user reads them, sets each to a value other than the one it shows, and reads what the paused
// stage shows and what the project holds. Installed once into `window.__census` with `installCensus`;
// every function here runs in the page and reaches the editor's stores through `window.__stores`.

/**
 * Where a control is looked up: one inspector section (tab id and the section's id, or its title for a
 * section without one: a section that appears above it, "Applied", moves no other), or an element.
 */
export type ScopeRef = { tab: string; section: string } | { selector: string };

/** The label of a button that stops a job under way (the page's own copy is in `installCensus`). */
export const CANCELS = /^Cancel\b/;

export type ControlKind = 'range' | 'number' | 'switch' | 'checkbox' | 'select' | 'radio' | 'colour' | 'text' | 'button';

export interface FoundControl {
  index: number;
  kind: ControlKind;
  /** What a user reads for it: its label, or the text next to it. */
  label: string;
  disabled: boolean;
}

export interface PageCensus {
  scope(ref: ScopeRef): Element | null;
  sectionTitles(tab: string): string[];
  /** What names each section of `tab` whatever its title says: its section id, or its title. */
  sectionIds(tab: string): string[];
  controls(ref: ScopeRef): FoundControl[];
  /** The same once the scope has settled (see `quiet`). */
  settledControls(ref: ScopeRef): Promise<FoundControl[]>;
  /** Tells the census that the page was acted on from outside it: the next settling looks afresh. */
  forget(): void;
  /** Waits until `ref` shows no job under way (no Cancel, nothing busy), then settles it. */
  jobEnded(ref: ScopeRef): Promise<void>;
  /** Counts the page's requests to `base` that wait for their answer from now on (none for null). */
  watchRequests(base: string | null): void;
  /**
   * How many requests to the watched address still wait for their answer once a Cancel has had its
   * time to end them: looked at each frame until none is left, for at most 20 s (the stand-ins hold
   * their answers, so a request the Cancel did not end is still waiting then).
   */
  requestsLeft(): Promise<number>;
  /**
   * Waits until the job under way in `ref` waits for an answer of the watched address (true), or has
   * ended without asking (false).
   */
  asked(ref: ScopeRef): Promise<boolean>;
  /** Sets the control to another value as a user's input does; says which. */
  act(ref: ScopeRef, index: number): Promise<string>;
  /** Whether the stage shows the paused frame of the current document at the playhead. */
  settled(): boolean;
  /** The project as saved, without its modification time. */
  projectKey(): string;
  /** The same after a pass through the project file's writer and reader. */
  savedKey(): string;
  /** Keeps the stage's picture under `slot`. */
  keep(slot: string): boolean;
  /** How many pixels of the stage differ from the kept `slot` by more than a rounding step. */
  differs(slot: string): number;
  dialogs(): number;
  /** The project's sound through the export's own mix, as a WAV file in base64 (decoded media kept between calls). */
  wav(): Promise<string>;
  /** What the census is doing in the page now, for a reader of its progress. */
  phase: string;
  /** Milliseconds spent in the page on each kind of work, for a reader of the progress. */
  spent: Record<string, number>;
  /** The clip the census works on, selected again whenever a tab is shown. */
  clip: { id: string; kind: string; trackId: string } | null;
  /**
   * Shows `tab` with its sections mounted afresh and every one of them open, or none for `null` (to
   * read their titles: an open section draws itself again for every change of the clip).
   */
  showTab(tab: string, only?: null): Promise<boolean>;
  /** Waits for the paused frame at `t` of the current document. */
  seek(t: number): Promise<void>;
  settle(moved?: boolean): Promise<void>;
  /** Settles until the picture drawn again is the same; keeps it under `slot` when given. */
  steady(slot?: string): Promise<void>;
  /**
   * Sets control `index` of `ref` (or, given `edit`, runs that function's source on the editor's
   * stores and the census's clip) and reads what changed; the state stays until `finish`.
   */
  begin(ref: ScopeRef, index: number, times: number[], depth: number, saved?: boolean, edit?: string): Promise<Begun>;
  /**
   * Undoes what `begin` of this depth changed and checks that the project and the picture came back;
   * `tab` is the inspector tab shown again where the control changed its section (none outside it).
   */
  finish(ref: ScopeRef, tab: string | null, times: number[], depth: number): Promise<Finished>;
  /** The preferences as the settings store holds them (its values, not its functions or open dialog) and the keyboard shortcuts. */
  preferences(): string;
}

export interface Begun {
  did: string;
  changed: boolean;
  picture: boolean;
  /** The saved project (through the project file) differs from before (looked at only when asked). */
  saved: boolean;
  /** The picture near the clip's start or end differs from the clip's first one there (at depth 0). */
  overTime: boolean;
  /** The project key before the change and after it. */
  keyBefore: string;
  key: string;
  /** It opened a popover (a colour picker, a menu): its controls are what it sets. */
  opened: boolean;
  controls: FoundControl[];
}

export interface Finished {
  projectBack: boolean;
  pictureBack: boolean;
  /** The picture differed near the clip's start or end. */
  overTime: boolean;
  /** Where the project after undo first differs from before. */
  difference: string;
  /** The project key after undo. */
  key: string;
}

/** Installs `window.__census` (run in the page through `evaluate`). */
export function installCensus(): void {
  const w = window as unknown as { __census: PageCensus; __stores: Record<string, { getState(): Record<string, unknown> }> };
  // A card that acts when pressed (a template, a camera angle) is a button drawn as a box.
  const CANCELS = /^Cancel\b/;
  const CONTROL_SELECTOR = 'input, select, textarea, button, [role="button"], [role="switch"], [role="radio"], [role="slider"]';
  const kept = new Map<string, Uint8ClampedArray>();
  const timed0 = <T>(bucket: string, work: () => T): T => {
    const started = performance.now();
    try {
      return work();
    } finally {
      w.__census.spent[bucket] = (w.__census.spent[bucket] ?? 0) + performance.now() - started;
    }
  };
  /** Runs `work`, its time added to `bucket` of `spent`. */
  const timed = async <T>(bucket: string, work: () => Promise<T> | T): Promise<T> => {
    const started = performance.now();
    try {
      return await work();
    } finally {
      w.__census.spent[bucket] = (w.__census.spent[bucket] ?? 0) + performance.now() - started;
    }
  };
  /** Counts one more of `bucket` in `spent`, for a reader of the progress. */
  const count = (bucket: string) => void (w.__census.spent[bucket] = (w.__census.spent[bucket] ?? 0) + 1);
  const stage = () => document.querySelector<HTMLCanvasElement>('[data-testid="stage-canvas"]');
  const project = () => (w.__stores.project!.getState() as { project: Record<string, unknown> }).project;
  /** The project with the clips the title and graphics engines hold, as the autosave writes it. */
  const fullProject = () => (w.__stores.project!.getState() as unknown as { getFullProject(): Record<string, unknown> }).getFullProject();
  const view = () => w.__stores.view!.getState() as { playheadPosition: number; playbackState: string };
  type Entry = { description?: string; groupId?: string; timestamp: number };
  /** The history's steps, oldest first: told where an undo did not bring back the project. */
  const entries = () => (w.__stores.project!.getState() as unknown as { actionHistory: { getHistoryEntries(): Entry[] } }).actionHistory.getHistoryEntries();
  const told = (list: Entry[]) => list.map((e) => `${e.description ?? '?'}${e.groupId ? ` [${e.groupId}]` : ''} @${e.timestamp}`).join(', ') || 'none';

  const sectionId = (section: Element) => section.getAttribute('data-section-id') ?? clean(section.querySelector(':scope > button')?.textContent);

  const scope = (ref: ScopeRef): Element | null => {
    if ('selector' in ref) return document.querySelector(ref.selector);
    const panel = document.querySelector(`[data-testid="inspector-panel-${ref.tab}"]`);
    const section = panel ? [...panel.children].find((node) => node.tagName === 'SECTION' && sectionId(node) === ref.section) : undefined;
    // The body of a section: what follows its header.
    return section ? (section.children[1] ?? null) : null;
  };

  const kindOf = (el: Element): ControlKind | null => {
    const role = el.getAttribute('role');
    if (role === 'switch') return 'switch';
    if (role === 'radio') return 'radio';
    if (role === 'slider') return 'range';
    if (role === 'button') return 'button';
    if (el instanceof HTMLSelectElement) return 'select';
    if (el instanceof HTMLTextAreaElement) return 'text';
    if (el instanceof HTMLButtonElement) return 'button';
    if (el instanceof HTMLInputElement) {
      switch (el.type) {
        case 'range':
          return 'range';
        case 'number':
          return 'number';
        case 'checkbox':
          return 'checkbox';
        case 'radio':
          return 'radio';
        case 'color':
          return 'colour';
        case 'file':
        case 'hidden':
          return null;
        default:
          return 'text';
      }
    }
    return null;
  };

  const clean = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim();

  /** The words of a node, without the choices of a list (they may name what the project holds by id). */
  const words = (node: Element) => {
    if (!node.querySelector('option')) return clean(node.textContent);
    const copy = node.cloneNode(true) as Element;
    for (const option of copy.querySelectorAll('option')) option.remove();
    return clean(copy.textContent);
  };

  const labelOf = (el: Element, root: Element): string => {
    const named = clean(el.getAttribute('data-control'));
    if (named) return named;
    const aria = clean(el.getAttribute('aria-label'));
    if (aria) return aria;
    // A slider's thumb takes its name from the slider.
    if (el.getAttribute('role') === 'slider') {
      const slider = clean(el.parentElement?.closest('[aria-label]')?.getAttribute('aria-label'));
      if (slider) return slider;
    }
    const labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      const text = clean(labelledBy.split(' ').map((id) => document.getElementById(id)?.textContent).join(' '));
      if (text) return text;
    }
    if (el.id) {
      const label = clean(document.querySelector(`label[for="${CSS.escape(el.id)}"]`)?.textContent);
      if (label) return label;
    }
    const wrapping = el.closest('label');
    if (wrapping && root.contains(wrapping)) {
      const text = words(wrapping);
      if (text) return text;
    }
    if (el instanceof HTMLButtonElement || ['radio', 'switch', 'button'].includes(el.getAttribute('role') ?? '')) {
      const text = clean(el.textContent);
      if (text) return text;
    }
    const title = clean(el.getAttribute('title'));
    if (title) return title;
    if (el instanceof HTMLInputElement && el.placeholder) return clean(el.placeholder);
    // The text next to it: the nearest enclosing block holding one control and some words.
    for (let node = el.parentElement; node && node !== root.parentElement; node = node.parentElement) {
      if (node.querySelectorAll(CONTROL_SELECTOR).length > 1) break;
      const text = words(node);
      if (text) return text.slice(0, 60);
    }
    // The words just before it.
    for (let node: Element | null = el; node && node !== root; node = node.parentElement) {
      for (let before = node.previousElementSibling; before; before = before.previousElementSibling) {
        if (before.querySelector(CONTROL_SELECTOR) || before.matches(CONTROL_SELECTOR)) break;
        const text = clean(before.textContent);
        if (text) return text.slice(0, 60);
      }
    }
    return '';
  };

  const elements = (ref: ScopeRef): Element[] => {
    const root = scope(ref);
    if (!root) return [];
    // A switch drawn as a button, or a radio inside a labelled box, counts once.
    return [...root.querySelectorAll(CONTROL_SELECTOR)].filter((el) => kindOf(el) !== null && !(el.parentElement?.closest('[role="switch"], [role="radio"], button') && root.contains(el.parentElement!.closest('[role="switch"], [role="radio"], button'))));
  };

  const controls = (ref: ScopeRef): FoundControl[] => {
    const root = scope(ref);
    if (!root) return [];
    const seen = new Map<string, number>();
    return elements(ref).map((el, index) => {
      const kind = kindOf(el)!;
      let label = labelOf(el, root) || `${kind} ${index + 1}`;
      const count = (seen.get(label) ?? 0) + 1;
      seen.set(label, count);
      if (count > 1) label = `${label} (${count})`;
      const disabled = (el as HTMLInputElement).disabled === true || el.getAttribute('aria-disabled') === 'true';
      return { index, kind, label, disabled };
    });
  };

  const setNative = (el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };

  /**
   * A value of [min, max] away from `current`: three quarters of the way to the far end (or `share` of
   * it), so that a turn's range (a whole turn either way) does not land on the picture it started from.
   */
  const farValue = (current: number, min: number, max: number, step: number, share = 0.75) => {
    const end = current - min < max - current ? max : min;
    const target = current + (end - current) * share;
    const snapped = Number.isFinite(step) && step > 0 ? Math.round((target - min) / step) * step + min : target;
    return Number(snapped.toFixed(6));
  };

  /**
   * The timers a control's own handlers start while it is set (a value chip opens its field a moment
   * after a press, to tell it from a double press): what they do is part of the change, so the census
   * waits for each to have run (or been cleared). Only those started while the census dispatches the
   * control's events, and short ones: a debounce or a chip's delay, not a notice's lifetime.
   */
  type Timers = { recording: boolean; pending: Set<number>; started: number; set: typeof window.setTimeout; clear: typeof window.clearTimeout };
  const timers: Timers = ((window as unknown as { __censusTimers?: Timers }).__censusTimers ??= (() => {
    const state: Timers = { recording: false, pending: new Set(), started: 0, set: window.setTimeout.bind(window), clear: window.clearTimeout.bind(window) };
    window.setTimeout = ((handler: TimerHandler, delay?: number, ...args: unknown[]) => {
      if (!state.recording || typeof handler !== 'function' || Number(delay ?? 0) > 2500) return state.set(handler, delay, ...args);
      const id: number = state.set((...a: unknown[]) => {
        state.pending.delete(id);
        (handler as (...a: unknown[]) => void)(...a);
      }, delay, ...args);
      state.pending.add(id);
      state.started++;
      const spent = (window as unknown as { __census?: PageCensus }).__census?.spent;
      const bucket = `timers of ${Number(delay ?? 0)} ms waited for (count)`;
      if (spent) spent[bucket] = (spent[bucket] ?? 0) + 1;
      return id;
    }) as typeof window.setTimeout;
    window.clearTimeout = ((id?: number) => {
      if (id !== undefined) state.pending.delete(id);
      state.clear(id);
    }) as typeof window.clearTimeout;
    return state;
  })());
  /**
   * The page's requests to the address the census watches (its stand-in services) that wait for their
   * answer: each from its fetch until the answer's head or its end (an abort ends it at once).
   */
  type Requests = { base: string | null; open: number };
  const requests: Requests = ((window as unknown as { __censusRequests?: Requests }).__censusRequests ??= (() => {
    const state: Requests = { base: null, open: 0 };
    const original = window.fetch.bind(window);
    window.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      const answer = original(input, init);
      if (state.base !== null && url.startsWith(state.base)) {
        state.open++;
        const done = () => void state.open--;
        answer.then(done, done);
      }
      return answer;
    }) as typeof window.fetch;
    return state;
  })());
  /** A "Cancel" button in `root` that can be pressed (a job under way shows one). */
  const cancellable = (root: Element | null) =>
    root !== null && [...root.querySelectorAll('button, [role="button"]')].some((b) => CANCELS.test(labelOf(b, root)) && !(b as HTMLButtonElement).disabled);
  /** Something in `root` says work is under way: a spinner, a progress bar, a busy region. */
  const busy = (root: Element | null) => root !== null && root.querySelector('.animate-spin, [role="progressbar"], [aria-busy="true"]') !== null;

  /** What a reader of `root` sees change: its controls (kind, name, state), the project and what is open. */
  const looks = (root: Element | null) =>
    `${root ? [...root.querySelectorAll(CONTROL_SELECTOR)].map((el) => `${el.tagName}|${labelOf(el, root)}|${(el as HTMLInputElement).disabled}|${el.getAttribute('aria-checked') ?? ''}${el.getAttribute('aria-pressed') ?? ''}${el.getAttribute('aria-expanded') ?? ''}|${(el as HTMLInputElement).value ?? ''}`).join('\n') : '-'}\n${projectLook()}\n${w.__census.dialogs()}`;
  /**
   * The project as a look: the store's project as an object and its modification time (both change
   * with every edit); the items the title and graphics engines hold are written out.
   */
  const versions = new WeakMap<object, number>();
  let version = 0;
  const projectLook = () => {
    const now = project();
    if (!versions.has(now)) versions.set(now, ++version);
    const full = fullProject() as Record<string, unknown>;
    return `${versions.get(now)}|${String(now.modifiedAt)}|${JSON.stringify([full.textClips, full.shapeClips, full.svgClips, full.stickerClips])}`;
  };

  /**
   * The section a settling last found settled, and its look then; forgotten whenever the census acts
   * on the page (a control set, an undo, a seek, a tab shown, a project built).
   */
  let quieted: { root: Element | null; look: string } | null = null;
  const forget = () => void (quieted = null);
  /**
   * Whether `root` is still as the last settling left it: the element it settled or one inside it
   * (a section of a tab just shown), nothing a reader of that element sees changed since, no timer of
   * the control's still to run and no job under way (one that a Cancel can stop moves on by itself,
   * and is settled again as before). A settling asked for then would only look at the same controls
   * again for QUIET_LOOKS more frames.
   */
  const stillQuiet = (root: Element | null) =>
    quieted !== null &&
    root !== null &&
    quieted.root !== null &&
    quieted.root.contains(root) &&
    timers.pending.size === 0 &&
    !busy(root) &&
    !cancellable(root) &&
    looks(quieted.root) === quieted.look;

  /** Frames in a row over which nothing a reader sees changed, taken as settled. */
  const QUIET_LOOKS = 4;

  /**
   * Waits until `root()` has settled: the timers the last control started have run, no work is shown
   * under way, and its controls, the project and what is open stay the same over QUIET_LOOKS frames in a
   * row (a store's subscriber, an effect or a loaded list draws them a few frames after the change). The
   * first look is taken at the call: each of the QUIET_LOOKS frames is then compared with the look
   * before it, as many looks as ever, without a frame spent on a first look with nothing to compare.
   */
  const quiet = async (root: () => Element | null, what: string) => {
    quieted = null;
    let last = timed0('looks', () => looks(root()));
    for (let i = 0, still = 0; still < QUIET_LOOKS; i++) {
      await frame();
      const now = timed0('looks', () => looks(root()));
      count('settling looks (count)');
      // Work under way that a Cancel beside it can stop is as settled as it gets: the Cancel is judged in that state.
      if (timers.pending.size > 0 || (busy(root()) && !cancellable(root())) || now !== last) still = 0;
      else still++;
      last = now;
      if (i % 40 === 39) w.__census.phase = `waiting for ${what} to settle (${timers.pending.size} timers pending, busy: ${busy(root())}; ${i + 1} looks)`;
    }
    quieted = { root: root(), look: last };
  };

  /** The stage's layer for drawing an outline, while a section has one up. */
  const drawingTool = () => document.querySelector<HTMLElement>('[data-testid="stage-mask-tool"][data-tool="freehand"]');

  /**
   * Draws a closed outline on the stage's drawing layer: a pointer pressed, moved round a diamond
   * about the middle (the frame's centre and its middle half across) and released where it began.
   * Whether it drew (false: no drawing layer is up).
   */
  const drawOnStage = async () => {
    const layer = drawingTool();
    if (!layer) return false;
    const r = layer.getBoundingClientRect();
    const corners = [[0.5, 0.2], [0.8, 0.5], [0.5, 0.8], [0.2, 0.5], [0.5, 0.2]] as const;
    const path = corners.slice(1).flatMap(([x, y], c) => {
      const [x0, y0] = corners[c]!;
      return Array.from({ length: 8 }, (_, k) => [x0 + ((x - x0) * (k + 1)) / 8, y0 + ((y - y0) * (k + 1)) / 8] as const);
    });
    const at = ([x, y]: readonly [number, number], buttons: number): PointerEventInit => ({
      bubbles: true,
      cancelable: true,
      pointerId: 1,
      pointerType: 'mouse',
      isPrimary: true,
      button: 0,
      buttons,
      clientX: r.left + x * r.width,
      clientY: r.top + y * r.height,
    });
    layer.dispatchEvent(new PointerEvent('pointerdown', at(corners[0], 1)));
    for (const point of path) {
      await frame();
      layer.dispatchEvent(new PointerEvent('pointermove', at(point, 1)));
    }
    layer.dispatchEvent(new PointerEvent('pointerup', at(corners[0], 0)));
    return true;
  };

  const act = async (ref: ScopeRef, index: number): Promise<string> => {
    const el = elements(ref)[index];
    if (!el) return 'missing';
    forget();
    const kind = kindOf(el)!;
    let did = '';
    /** A press made while the stage had no drawing layer up: one it brings up is drawn on. */
    let mayDraw = false;
    const press = (target: Element) => {
      target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      target.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
      (target as HTMLElement).click();
    };
    // The timers its handlers start are waited for below.
    timers.recording = true;
    try {
    switch (kind) {
      case 'range':
      case 'number': {
        const input = el as HTMLInputElement;
        if (!(input instanceof HTMLInputElement)) {
          // A slider drawn without an input: the keys a user presses on its thumb, a page (ten steps) at a
          // time, two thirds of the way to the far end (the end key where forty pages fall short). Its end
          // would turn an angle's slider by a whole turn, and its number field's three quarters by a
          // quarter turn, under which a square shape looks as it was: two thirds turn by 240° or 120°.
          const [now, low, high] = ['aria-valuenow', 'aria-valuemin', 'aria-valuemax'].map((a) => Number(el.getAttribute(a)));
          const target = farValue(now!, low!, high!, 0, 2 / 3);
          const up = target > now!;
          const far = up ? high! : low!;
          const shown = () => Number(el.getAttribute('aria-valuenow'));
          const reached = () => (up ? shown() >= target : shown() <= target);
          /**
           * Presses `key` on the thumb; whether the value moved. The next key is pressed once the slider
           * shows this one's value, as a held key repeats (its render comes in the task after the press);
           * one whose value does not show by then is given a frame, after which a value still the same
           * is an end it cannot pass.
           */
          const pressKey = async (key: string) => {
            const before = shown();
            el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
            await task();
            count('slider keys pressed (count)');
            if (shown() !== before) return true;
            count('slider keys given a frame (count)');
            await frame();
            return shown() !== before;
          };
          (el as HTMLElement).focus();
          await timed('act: slider keys', async () => {
            const page = up ? 'PageUp' : 'PageDown';
            if (reached() || !(await pressKey(page)) || reached()) return;
            // One page moved it by `pace`: the pages still wanted, and the value they land on.
            const pace = Math.abs(shown() - now!);
            const wanted = Math.ceil(Math.abs(target - shown()) / pace - 1e-9);
            // Forty pages that fall short are followed by the end key, which lands on the end: pressed at once.
            if (1 + wanted > 40) {
              await pressKey(up ? 'End' : 'Home');
              return;
            }
            const landing = up ? Math.min(far, shown() + wanted * pace) : Math.max(far, shown() - wanted * pace);
            const fromEnd = Math.abs(far - landing) / pace;
            // Nearer from the end: the end key, then pages back to the very value the pages land on.
            if (Math.abs(fromEnd - Math.round(fromEnd)) < 1e-6 && Math.round(fromEnd) + 1 < wanted && (await pressKey(up ? 'End' : 'Home')))
              for (let back = 0; back < Math.round(fromEnd) && (await pressKey(up ? 'PageDown' : 'PageUp')); back++);
            while (!reached() && (await pressKey(page)));
          });
          (el as HTMLElement).blur();
          did = `${now} → ${shown()}`;
          break;
        }
        const current = Number(input.value || 0);
        const min = input.min === '' ? (kind === 'number' ? current - 50 : 0) : Number(input.min);
        const max = input.max === '' ? (kind === 'number' ? current + 50 : 100) : Number(input.max);
        const value = farValue(current, min, max, Number(input.step || 1));
        input.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        input.focus();
        setNative(input, String(value));
        input.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
        window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
        input.blur();
        did = `${current} → ${value}`;
        break;
      }
      case 'select': {
        const select = el as HTMLSelectElement;
        const options = [...select.options].filter((o) => !o.disabled && o.value !== select.value);
        const option = options[options.length - 1];
        if (!option) return 'no other option';
        did = `${select.value} → ${option.value}`;
        setNative(select, option.value);
        break;
      }
      case 'colour': {
        const input = el as HTMLInputElement;
        const current = input.value.toLowerCase();
        const value = current === '#ff00ff' ? '#00ffff' : '#ff00ff';
        // As a user picks one: the swatch is pressed (and takes the focus) before its value comes.
        input.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        input.focus();
        setNative(input, value);
        input.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
        input.blur();
        did = `${current} → ${value}`;
        break;
      }
      case 'text': {
        const input = el as HTMLInputElement;
        const value = `${input.value} census`.trim();
        input.focus();
        setNative(input, value);
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        input.blur();
        did = `"${value}"`;
        break;
      }
      case 'checkbox':
      case 'radio':
      case 'switch':
      case 'button': {
        const before = el.getAttribute('aria-checked') ?? el.getAttribute('aria-pressed') ?? (el as HTMLInputElement).checked;
        mayDraw = drawingTool() === null;
        press(el);
        did = kind === 'button' ? 'pressed' : `${String(before)} → toggled`;
        break;
      }
    }
    } finally {
      timers.recording = false;
    }
    await timed('act: settle the section', () => quiet(() => scope(ref), 'the section after the change'));
    // A press that hands the stage a drawing is followed by a drawing, as a user's is: its layer is up
    // by the time the section that asked for it has settled (its button shows the tool at work), so
    // no press waits frames of its own for a layer that most never bring.
    if (mayDraw && drawingTool()) {
      timers.recording = true;
      try {
        if (await drawOnStage()) did += ', then an outline drawn on the stage';
      } finally {
        timers.recording = false;
      }
      await quiet(() => scope(ref), 'the section after the drawing');
    }
    return did;
  };

  const settled = () => {
    const canvas = stage();
    const v = view();
    return v.playbackState !== 'playing' && canvas?.dataset.stillFrame === `${String(project().modifiedAt)}@${v.playheadPosition}`;
  };

  const key = (value: unknown) => JSON.stringify(value, (name, v: unknown) => (name === 'modifiedAt' || name === 'lastModified' ? undefined : v));

  /**
   * The stage's pixels, read once for each picture it shows: the stage stamps every paused picture it
   * draws (and a resize changes its size), so a read is kept until one of the canvas's attributes is
   * written again. A read costs more than the comparison (a readback of the whole stage in the shell).
   */
  let read: { canvas: HTMLCanvasElement; data: Uint8ClampedArray } | null = null;
  const drawn = new MutationObserver(() => (read = null));
  const pixels = () => {
    const canvas = stage();
    if (!canvas) return new Uint8ClampedArray();
    if (drawn.takeRecords().length > 0 || read?.canvas !== canvas) read = null;
    if (!read) {
      drawn.disconnect();
      drawn.observe(canvas, { attributes: true });
      read = { canvas, data: canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data };
    }
    return read.data;
  };

  /**
   * The next frame, or the next look a moment later where the page draws no frames (a window the
   * compositor does not draw): what is waited for is the condition checked after it, not the frame.
   */
  /**
   * The next frame (or 50 ms, where frames are held back), then a task posted after it: what the page
   * posted before (a store's render scheduled by a timer's handler) has run by then, however late the
   * machine lets the page's tasks come after its timers.
   */
  const frame = async () => {
    const spent = w.__census.spent;
    const started = performance.now();
    await new Promise((resolve) => {
      let come = false;
      requestAnimationFrame(() => {
        come = true;
        timers.set(resolve, 0);
      });
      timers.set(() => {
        if (!come) count('frames held back (count)');
        resolve(undefined);
      }, 50);
    });
    count('frames (count)');
    await task();
    spent.frames = (spent.frames ?? 0) + performance.now() - started;
  };
  /** A task posted now: what the page posted before it (a render React scheduled) has run by then. */
  const task = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve(undefined);
      };
      channel.port2.postMessage(0);
    });

  /**
   * Waits for the paused frame of this document and time. The stage draws an edit a moment after it;
   * asking it to draw now (the editor's own redraw request) only brings that frame sooner. A move of
   * the playhead (`moved`) it draws at once by itself: asked as well, it would draw that frame twice.
   * Asked again only now and then, where no frame of this document came (a render overtaken by a
   * decoder's picture draws nothing): each request while a render runs is one more render after it.
   */
  const settle = async (moved = false) => {
    for (let i = 0; !settled(); i++) {
      if ((i === 0 && !moved) || i % 20 === 19) {
        count('redraws asked (count)');
        window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
      }
      count('paused-frame looks (count)');
      // What is waited for and what the stage shows, for a reader of the progress.
      if (i % 20 === 19) w.__census.phase = `${w.__census.phase.replace(/ \(.*$/, '')} (the paused frame ${String(project().modifiedAt)}@${view().playheadPosition}, ${view().playbackState}; the stage shows ${stage()?.dataset.stillFrame ?? 'no stage'}; ${i + 1} looks)`;
      await frame();
    }
  };

  /** A picture drawn afresh after this call, of the current document and time (by a step away and back). */
  const redrawn = async () => {
    const v = w.__stores.view!.getState() as unknown as { seekTo(t: number): void; playheadPosition: number };
    const t = v.playheadPosition;
    forget();
    v.seekTo(t + 0.0001);
    await settle(true);
    (w.__stores.view!.getState() as unknown as { seekTo(t: number): void }).seekTo(t);
    await settle(true);
  };

  /**
   * Settles until two pictures drawn one after the other are the same: a media clip's first pictures
   * may come from the media element before its decoder is open, in slightly other colours.
   */
  const steady = async (slot?: string) => {
    await settle();
    for (let i = 1; ; i++) {
      w.__census.keep('steady');
      await redrawn();
      const differing = w.__census.differs('steady');
      if (differing === 0) {
        if (slot) w.__census.keep(slot);
        return;
      }
      w.__census.phase = `drawing the paused frame again until it is the same: ${differing} pixels differ after ${i} redraws`;
    }
  };

  const seek = async (t: number) => {
    const v = w.__stores.view!.getState() as unknown as { seekTo(t: number): void; playheadPosition: number };
    const moved = v.playheadPosition !== t;
    if (moved) {
      forget();
      v.seekTo(t);
    }
    await settle(moved);
  };

  /** Whether the census's clip is still in the project (an undo that went too far takes it away). */
  const clipThere = () => {
    const id = w.__census.clip?.id;
    return id === undefined || JSON.stringify(fullProject()).includes(`"${id}"`);
  };

  const shown = async (tab: string) => {
    for (let i = 0; !document.querySelector(`[data-testid="inspector-panel-${tab}"]`); i++) {
      if (i % 20 === 19 && !clipThere()) return false;
      if (i % 20 === 19) w.__census.phase = `waiting for the inspector's tab "${tab}"; the inspector shows: ${clean(document.querySelector('[data-testid="inspector-panel"]')?.textContent).slice(0, 200)}; selected ${JSON.stringify((w.__stores.ui!.getState() as { selectedItems?: unknown }).selectedItems)}; the clip ${JSON.stringify(w.__census.clip)} is in the project: ${JSON.stringify(fullProject()).includes(w.__census.clip?.id ?? '-')}`;
      await frame();
    }
    return true;
  };

  const showTab = async (tab: string, only?: null) => {
    if (!clipThere()) return false;
    forget();
    const ui = w.__stores.ui!.getState() as unknown as { select(item: unknown): void; setInspectorActiveTab(tab: string): void; selectedItems: { id: string }[] };
    const clip = w.__census.clip;
    // A clip selected now shows its tabs a frame later; one selected already shows them.
    if (clip && !(ui.selectedItems.length === 1 && ui.selectedItems[0]!.id === clip.id)) {
      ui.select({ id: clip.id, type: clip.kind, trackId: clip.trackId });
      await frame();
    }
    const tabs = [...document.querySelectorAll('[data-testid^="inspector-tab-"]')].map((n) => n.getAttribute('data-testid')!.slice('inspector-tab-'.length));
    const away = tabs.find((t) => t !== tab);
    if (away) {
      (w.__stores.ui!.getState() as unknown as { setInspectorActiveTab(tab: string): void }).setInspectorActiveTab(away);
      if (!(await shown(away))) return false;
    }
    (w.__stores.ui!.getState() as unknown as { setInspectorActiveTab(tab: string): void }).setInspectorActiveTab(tab);
    if (!(await shown(tab))) return false;
    const panel = document.querySelector(`[data-testid="inspector-panel-${tab}"]`);
    if (!panel) return false;
    for (const header of panel.querySelectorAll<HTMLButtonElement>(`:scope > section > button[aria-expanded="${only === null}"]`)) header.click();
    // Its sections listed once they have drawn what their data brings (a store's first state, a list).
    await quiet(() => document.querySelector(`[data-testid="inspector-panel-${tab}"]`), `the tab "${tab}"`);
    return true;
  };

  type Pending = { key: string; dialogs: number; labels: string; changed: boolean; overTime: number[]; steps: number };
  const pending = new Map<number, Pending>();

  const begin = async (ref: ScopeRef, index: number, times: number[], depth: number, saved = false, edit?: string): Promise<Begun> => {
    await timed('settle before', settle);
    const key = timed0('project keys', () => w.__census.projectKey());
    const steps = entries().length;
    w.__census.keep(`before-${depth}`);
    const dialogs = w.__census.dialogs();
    const labels = controls(ref).map((c) => c.label).join('\n');
    w.__census.phase = 'setting the control';
    const timersBefore = timers.started;
    const did = await timed('act', async () => {
      if (edit === undefined) return act(ref, index);
      forget();
      ((0, eval)(edit) as (stores: unknown, clip: unknown) => void)(w.__stores, w.__census.clip);
      return 'edited';
    });
    w.__census.phase = 'waiting for the paused frame after the change';
    await timed('settle after the change', settle);
    // What its handlers do a moment later (a value chip opens its field after a delay) is part of
    // the change: the section is read once they have run and it has drawn their work. The settling
    // that ends the control's setting waited for those timers already: a section still as it left it
    // (the same look once the paused frame came) is not settled again.
    if (timers.started !== timersBefore && stillQuiet(scope(ref))) count('settlings not repeated (count)');
    else if (timers.started !== timersBefore) {
      await timed('settle after the change', () => quiet(() => scope(ref), 'the section after the change'));
      await timed('settle after the change', settle);
    }
    const after = timed0('project keys', () => w.__census.projectKey());
    const changed = after !== key;
    // A picture of another size (-1: the canvas itself changed) differs too.
    const picture = w.__census.differs(`before-${depth}`) !== 0;
    const overTime: number[] = [];
    let movedOverTime = false;
    if (!picture && changed && times.length > 1) {
      // What acts over time (entries, exits, fades, speed) may leave the middle alone. Where nothing
      // above this control changed the project (at depth 0, or under a choice that only staged a
      // value), the picture there is the clip's first one, kept as "base-<t>" while it was steady: one
      // look each, and none after undo. Otherwise the change's picture is kept, for after undo.
      w.__census.phase = 'looking near the start and end';
      const atBase = [...pending].every(([d, p]) => d >= depth || !p.changed);
      for (const t of times.slice(1)) {
        await timed('near the ends', () => seek(t));
        if (atBase && kept.has(`base-${t}`)) {
          if (w.__census.differs(`base-${t}`) !== 0) {
            movedOverTime = true;
            break;
          }
        } else {
          w.__census.keep(`after-${depth}-${t}`);
          overTime.push(t);
        }
      }
      await timed('near the ends', () => seek(times[0]!));
    }
    pending.set(depth, { key, dialogs, labels, changed, overTime, steps });
    return { did, changed, picture, overTime: movedOverTime, keyBefore: key, key: after, saved: saved && changed && timed0('project keys', () => w.__census.savedKey()) !== key, opened: w.__census.dialogs() > dialogs, controls: controls(ref) };
  };

  const finish = async (ref: ScopeRef, tab: string | null, times: number[], depth: number): Promise<Finished> => {
    const was = pending.get(depth)!;
    pending.delete(depth);
    let projectBack = true;
    let pictureBack = true;
    let overTime = false;
    let difference = '';
    let back = was.key;
    if (was.changed) {
      w.__census.phase = 'undoing';
      const made = entries().slice(was.steps);
      forget();
      await timed('undo', () => (w.__stores.project!.getState() as unknown as { undo(): Promise<unknown> }).undo());
      w.__census.phase = 'waiting for the paused frame after undo';
      await timed('settle after undo', settle);
      back = w.__census.projectKey();
      projectBack = back === was.key;
      if (!projectBack) {
        let at = 0;
        while (at < back.length && back[at] === was.key[at]) at++;
        difference = `before …${was.key.slice(Math.max(0, at - 60), at + 40)}… after undo …${back.slice(Math.max(0, at - 60), at + 40)}…; the steps made since the change began: ${told(made)}; left after undo: ${told(entries().slice(was.steps))}`;
      }
      pictureBack = w.__census.differs(`before-${depth}`) === 0;
      if (!pictureBack) {
        await timed('redraw after undo', redrawn);
        pictureBack = w.__census.differs(`before-${depth}`) === 0;
      }
      for (const t of was.overTime) {
        await seek(t);
        if (w.__census.differs(`after-${depth}-${t}`) > 0) overTime = true;
      }
      if (was.overTime.length) await seek(times[0]!);
    }
    // The notices it raised are dismissed: each one draws itself again many times a second until it goes.
    (w.__stores.notifications?.getState() as { clearAll?(): void } | undefined)?.clearAll?.();
    // What it opened is closed, and gone (a popover fades out) before the next control is judged.
    const opened = w.__census.dialogs() > was.dialogs;
    for (let i = 0; w.__census.dialogs() > was.dialogs; i++) {
      if (i % 4 === 0) forget();
      if (i % 4 === 0) (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      if (i % 20 === 19) w.__census.phase = `closing what the control opened (${w.__census.dialogs()} open, ${was.dialogs} before: ${[...document.querySelectorAll('[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]')].map((n) => `${n.getAttribute('role')} "${clean(n.textContent).slice(0, 40)}"`).join(', ')}; ${i + 1} looks)`;
      await frame();
    }
    // Settled again after an undo or a close; with neither, the section is as settled as after the change.
    if (was.changed || opened) await quiet(() => scope(ref), 'the section after undo');
    // A control that changed what the section shows (an opened option) leaves a fresh section behind.
    w.__census.phase = 'showing the tab again';
    if (depth === 0 && tab !== null && controls(ref).map((c) => c.label).join('\n') !== was.labels) await timed('show the tab again', () => showTab(tab));
    w.__census.phase = 'finished';
    return { projectBack, pictureBack, overTime, difference, key: back };
  };

  type Exporter = { initialize(): Promise<void>; exportAudio(p: unknown, s: unknown): AsyncGenerator<unknown, { blob?: Blob }> };
  let exporter: Promise<Exporter> | null = null;
  const wav = async () => {
    exporter ??= (async () => {
      const load = (window as unknown as { __import(p: string): Promise<Record<string, unknown>> }).__import;
      const audio = (await load('/src/engines/audio/audio-engine.ts')) as { AudioEngine: new (deps: unknown) => unknown };
      const exporting = (await load('/src/engines/export/export-engine.ts')) as { ExportEngine: new (deps: unknown) => Exporter; DEFAULT_EXPORT_DEPS: Record<string, unknown> };
      const decoded = new Map<string, Promise<AudioBuffer>>();
      const audioEngine = new audio.AudioEngine({
        decodeAudio: async (item: { id: string; blob?: Blob }, stream: number, context: BaseAudioContext) => {
          if (stream !== 0 || !item.blob) return null;
          const blob = item.blob;
          if (!decoded.has(item.id)) decoded.set(item.id, blob.arrayBuffer().then((bytes) => context.decodeAudioData(bytes)));
          return decoded.get(item.id)!;
        },
      });
      const engine = new exporting.ExportEngine({ ...exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine });
      await engine.initialize();
      return engine;
    })();
    w.__census.phase = 'exporting the sound';
    const engine = await exporter;
    const run = engine.exportAudio(project(), { format: 'wav' });
    let step = await run.next();
    while (!step.done) step = await run.next();
    w.__census.phase = 'sound exported';
    const bytes = new Uint8Array(await step.value.blob!.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };

  w.__census = {
    phase: '',
    spent: {},
    wav: () => timed('export the sound', wav),
    clip: null,
    showTab: (tab, only) => timed('show a tab', () => showTab(tab, only)),
    seek: (t) => timed('seek', () => seek(t)),
    settle,
    steady: (slot) => timed('steady', () => steady(slot)),
    begin: (...args) => timed('begin', () => begin(...args)),
    finish: (...args) => timed('finish', () => finish(...args)),
    scope,
    sectionTitles: (tab) => {
      const panel = document.querySelector(`[data-testid="inspector-panel-${tab}"]`);
      return panel ? [...panel.children].filter((n) => n.tagName === 'SECTION').map((n) => clean(n.querySelector(':scope > button')?.textContent)) : [];
    },
    sectionIds: (tab) => {
      const panel = document.querySelector(`[data-testid="inspector-panel-${tab}"]`);
      return panel ? [...panel.children].filter((n) => n.tagName === 'SECTION').map(sectionId) : [];
    },
    controls,
    jobEnded: async (ref) => {
      for (let i = 0; cancellable(scope(ref)) || busy(scope(ref)); i++) {
        if (i % 40 === 39) w.__census.phase = `waiting for the job to end after its Cancel (${i + 1} looks)`;
        await frame();
      }
      await quiet(() => scope(ref), 'the section after the job ended');
    },
    watchRequests: (base) => {
      requests.base = base;
    },
    requestsLeft: async () => {
      // The Cancel may reach the request a moment after its press (through the job's own steps).
      for (const end = performance.now() + 20_000; requests.open > 0 && performance.now() < end; ) await frame();
      return requests.open;
    },
    asked: async (ref) => {
      for (let i = 0; requests.open === 0; i++) {
        if (!cancellable(scope(ref))) return false;
        if (i % 40 === 39) w.__census.phase = `waiting for the job to ask its service (${i + 1} looks)`;
        await frame();
      }
      return true;
    },
    settledControls: async (ref) => {
      // Right after a settling of the same section that nothing has changed since (an undo's, a
      // change's), it is as settled as that one found it.
      if (stillQuiet(scope(ref))) count('settlings not repeated (count)');
      else await timed('settle the section', () => quiet(() => scope(ref), 'the section'));
      return controls(ref);
    },
    forget,
    act,
    settled,
    projectKey: () => key(fullProject()),
    savedKey: () => {
      const factory = (w.__stores as unknown as { factory: { serializeProject(p: unknown): string; deserializeProject(t: string): unknown } }).factory;
      return key(factory.deserializeProject(factory.serializeProject(fullProject())));
    },
    keep: (slot) => {
      timed0('pixels', () => kept.set(slot, pixels()));
      return true;
    },
    differs: (slot) => timed0('pixels', () => {
      const a = kept.get(slot);
      const b = pixels();
      if (!a || a.length !== b.length) return -1;
      if (a === b) return 0;
      // Whole pixels compared first: most pictures are the very same.
      const wordsA = new Uint32Array(a.buffer, a.byteOffset, a.length / 4);
      const wordsB = new Uint32Array(b.buffer, b.byteOffset, b.length / 4);
      let count = 0;
      for (let p = 0; p < wordsA.length; p++) {
        if (wordsA[p] === wordsB[p]) continue;
        const i = p * 4;
        if (Math.abs(a[i]! - b[i]!) > 6 || Math.abs(a[i + 1]! - b[i + 1]!) > 6 || Math.abs(a[i + 2]! - b[i + 2]!) > 6 || Math.abs(a[i + 3]! - b[i + 3]!) > 6) count++;
      }
      return count;
    }),
    preferences: () => {
      const settings = (w.__stores.settings?.getState() ?? {}) as Record<string, unknown>;
      const passing = new Set(['settingsOpen', 'settingsTab', 'cachedElevenLabsVoices', 'cachedElevenLabsModels']);
      // The keyboard shortcuts are preferences too, kept by their manager.
      const shortcuts = (w.__stores as unknown as { shortcuts?: { getAllShortcuts(): { id: string; currentKey: string }[] } }).shortcuts;
      return JSON.stringify([Object.entries(settings).filter(([name, value]) => typeof value !== 'function' && !passing.has(name)), shortcuts?.getAllShortcuts().map((d) => [d.id, d.currentKey]) ?? []]);
    },
    dialogs: () => document.querySelectorAll('[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]').length,
  };
  // How many paused frames the stage draws while the census runs, for a reader of the progress.
  (window as unknown as { __censusFrames?: MutationObserver }).__censusFrames ??= (() => {
    const counting = new MutationObserver((records) => {
      const spent = w.__census.spent;
      spent['paused frames drawn (count)'] = (spent['paused frames drawn (count)'] ?? 0) + records.length;
    });
    counting.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-still-frame'] });
    return counting;
  })();
}
