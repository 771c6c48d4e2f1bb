// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { getTransitionBridge } from '@/bridges/transition-bridge';
import { KeyframesSection } from './KeyframesSection';
import { TransitionsSection } from './TransitionsSection';
import { EASING_ICON_PATHS } from './keyframe-pickers';
import { transitionPreviewLayers } from './transition-preview';

const store = () => useProjectStore.getState();
const keyframe = (id: string, time: number, easing: string) => ({ id, property: 'opacity', time, value: time / 4, easing });

afterEach(cleanup);

describe('the Keyframes section pickers', () => {
  beforeEach(() => {
    const keyframes = [keyframe('k1', 0, 'easeInOut'), keyframe('k2', 1, 'ease-out'), keyframe('k3', 2, 'easeInQuart')];
    store().loadProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4, extra: { keyframes } }] }]));
  });

  it('lists the properties by category in a popover, marks the animated one, and closes on a choice', () => {
    render(<KeyframesSection clipId="c" />);
    const trigger = screen.getByRole('button', { name: 'Animate Property' });
    expect(trigger.textContent).toBe('Select Property');
    fireEvent.click(trigger);
    const list = screen.getByRole('listbox', { name: 'Animate Property' });
    expect(within(list).getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toEqual(['Transform', 'Effects', 'Audio']);
    const marked = within(list)
      .getAllByRole('option')
      .filter((o) => o.querySelector('[data-testid="animated-mark"]'))
      .map((o) => o.textContent);
    expect(marked).toEqual(['Opacity']);
    fireEvent.click(within(list).getByRole('option', { name: /^Opacity/ }));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByRole('button', { name: 'Animate Property' }).textContent).toBe('Opacity');
    expect(screen.getAllByTestId('keyframe-row')).toHaveLength(3);
  });

  it('shows each keyframe\'s easing with its icon, lists the families, and stores the one chosen', () => {
    render(<KeyframesSection clipId="c" />);
    fireEvent.click(screen.getByRole('button', { name: 'Animate Property' }));
    fireEvent.click(screen.getByRole('option', { name: /^Opacity/ }));
    const pickers = screen.getAllByTestId('easing-picker');
    // An easing without a drawing of its own (a short name, Quart) is drawn as the straight line.
    expect(pickers.map((p) => [p.title, p.querySelector('path')!.getAttribute('d')])).toEqual([
      ['Easing: In Out', EASING_ICON_PATHS.easeInOut],
      ['Easing: -out', EASING_ICON_PATHS.linear],
      ['Easing: In Quart', EASING_ICON_PATHS.linear],
    ]);
    fireEvent.click(pickers[1]!);
    const list = screen.getByRole('listbox');
    expect(within(list).getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toEqual(['Basic', 'Quad', 'Cubic', 'Quart', 'Quint', 'Sine', 'Expo', 'Circ', 'Back', 'Elastic', 'Bounce']);
    const bounce = within(list).getByRole('option', { name: 'Out Bounce' });
    expect(bounce.querySelector('path')!.getAttribute('d')).toBe(EASING_ICON_PATHS.easeOutBounce);
    fireEvent.click(bounce);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(store().getClip('c')!.keyframes.map((k) => k.easing)).toEqual(['easeInOut', 'easeOutBounce', 'easeInQuart']);
    expect(screen.getAllByTestId('easing-picker')[1]!.title).toBe('Easing: Out Bounce');
  });
});

describe('transition type cards', () => {
  beforeEach(() => {
    const bridge = getTransitionBridge();
    if (!bridge.isInitialized()) bridge.initialize();
    store().loadProject(makeProject([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 3 }, { id: 'b', start: 3, duration: 3 }] }]));
  });

  it('draws each type\'s boxes at a progress as the type moves them', () => {
    const cases: [string, number, ReturnType<typeof transitionPreviewLayers>][] = [
      ['crossfade', 0.25, { a: { opacity: 0.75 }, b: { opacity: 0.25 } }],
      ['wipe', 0.25, { a: { clipPath: 'inset(0 25% 0 0)' }, b: { clipPath: 'inset(0 0 0 75%)' } }],
      ['push', 0.25, { a: { transform: 'translateX(-25%)' }, b: { transform: 'translateX(75%)' } }],
      ['zoom', 0.5, { a: { transform: 'scale(2)', opacity: 0.5 }, b: { transform: 'scale(1.5)', opacity: 0.5 } }],
      ['dipToBlack', 0.25, { a: { opacity: 0.5 }, b: { opacity: 0 }, dip: { background: '#000', opacity: 0.5 } }],
      ['dipToWhite', 0.75, { a: { opacity: 0 }, b: { opacity: 0.5 }, dip: { background: '#fff', opacity: 0.5 } }],
      ['spin', 0.5, { a: {}, b: {} }],
    ];
    for (const [type, p, layers] of cases) expect(transitionPreviewLayers(type, p), type).toEqual(layers);
  });

  it('plays a hovered card and the selected one, and holds the others at the start', async () => {
    render(<TransitionsSection clipId="b" />);
    const progress = (type: string) => Number(within(screen.getByTestId(`transition-card-${type}`)).getByTestId('transition-preview').dataset.progress);
    const zoom = screen.getByTestId('transition-card-zoom');
    fireEvent.pointerEnter(zoom);
    await waitFor(() => expect(progress('zoom')).toBeGreaterThan(0));
    const [a, b] = ['a', 'b'].map((box) => zoom.querySelector<HTMLElement>(`[data-box="${box}"]`)!.style);
    expect(Number(a!.opacity)).toBeLessThan(1);
    expect(Number(/scale\(([\d.]+)\)/.exec(a!.transform)![1])).toBeGreaterThan(1);
    expect(Number(/scale\(([\d.]+)\)/.exec(b!.transform)![1])).toBeLessThan(2);
    // Crossfade is chosen at first and plays too; a card neither hovered nor chosen stands still.
    await waitFor(() => expect(progress('crossfade')).toBeGreaterThan(0));
    expect(progress('wipe')).toBe(0);
    fireEvent.pointerLeave(zoom);
    await waitFor(() => expect(progress('zoom')).toBe(0));
  });
});
