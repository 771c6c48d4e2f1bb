// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MotionGlobalConfig } from 'framer-motion';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef, useState, type ReactElement, type Ref } from 'react';
import { Button } from './button';
import { DialogFooter, DialogHeader } from './overlay';
import { ContextMenuShortcut } from './menus';
import { ColorPicker } from './color-picker';
import { InspectorSlider, LabeledSlider } from './sliders';
import { Collapsible, CollapsibleContent, CollapsibleTrigger, Tabs, TabsContent, TabsList, TabsTrigger } from './disclosure';
import { TabStrip } from './tab-strip';
import { mergeClassNames } from '../utils';
import { Plus } from 'lucide-react';

// happy-dom cannot run native animations; motion jumps to the end state instead.
MotionGlobalConfig.skipAnimations = true;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('class names', () => {
  it('lets the later class of a kind win and joins every set value', () => {
    const hidden = false as boolean;
    expect(mergeClassNames('h-10 px-4', ['text-sm', hidden && 'hidden'], { 'bg-primary/50': true, block: false }, 'h-6')).toBe(
      'px-4 text-sm bg-primary/50 h-6',
    );
  });

  it('a button keeps the caller’s height over its size, and renders its child with asChild', () => {
    render(
      <>
        <Button size="lg" className="h-6">
          Go
        </Button>
        <Button asChild variant="link">
          <a href="#x">Link</a>
        </Button>
      </>,
    );
    const button = screen.getByRole('button', { name: 'Go' });
    expect(button.className.split(' ')).toContain('h-6');
    expect(button.className.split(' ')).not.toContain('h-11');
    expect(screen.getByRole('link', { name: 'Link' }).className).toContain('text-primary');
  });
});

function ColorHarness({ initial, showAlpha = false, allowTransparent = false, onEmit }: {
  initial: string;
  showAlpha?: boolean;
  allowTransparent?: boolean;
  onEmit: (v: string) => void;
}) {
  const [value, setValue] = useState(initial);
  return (
    <ColorPicker
      value={value}
      showAlpha={showAlpha}
      allowTransparent={allowTransparent}
      onChange={(v) => {
        onEmit(v);
        setValue(v);
      }}
    />
  );
}

describe('ColorPicker', () => {
  it('shows the formatted value and emits only complete forms while typing', () => {
    const emitted: string[] = [];
    render(<ColorHarness initial="#ABC" showAlpha onEmit={(v) => emitted.push(v)} />);
    const field = screen.getByRole('button', { name: /#aabbcc/i });
    fireEvent.click(field);
    const text = screen.getByRole('textbox', { name: 'Color value' }) as HTMLInputElement;
    fireEvent.change(text, { target: { value: 'rgb(' } });
    fireEvent.change(text, { target: { value: '#12' } });
    expect(emitted).toEqual([]);
    expect(text.value).toBe('#12');
    fireEvent.change(text, { target: { value: '#aabbcc80' } });
    expect(emitted).toEqual(['rgba(170, 187, 204, 0.5)']);
    // The field follows the new value once it changes.
    expect(text.value).toBe('rgba(170, 187, 204, 0.5)');
    expect(screen.getByText('50%')).toBeTruthy();
  });

  it('with transparency: Clear emits transparent, the notice shows, and a picked colour comes back at full opacity', () => {
    const emitted: string[] = [];
    render(<ColorHarness initial="#ff0000" showAlpha allowTransparent onEmit={(v) => emitted.push(v)} />);
    fireEvent.click(screen.getByRole('button', { name: /#ff0000/i }));
    expect(screen.getByRole('textbox', { name: 'Color value' }).getAttribute('placeholder')).toBe('#000000 or transparent');
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(emitted).toEqual(['transparent']);
    expect(screen.getByText('Transparent background is active')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Color chooser'), { target: { value: '#00ff00' } });
    expect(emitted.at(-1)).toBe('#00ff00');
  });

  it('without alpha a typed colour with alpha is written as six digits', () => {
    const emitted: string[] = [];
    render(<ColorHarness initial="#000000" onEmit={(v) => emitted.push(v)} />);
    fireEvent.click(screen.getByRole('button', { name: /#000000/i }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Color value' }), { target: { value: '#aabbcc80' } });
    expect(emitted).toEqual(['#aabbcc']);
    expect(screen.queryByText('Opacity')).toBeNull();
  });
});

describe('LabeledSlider', () => {
  function SliderHarness({ onEmit, defaultValue }: { onEmit: (v: number) => void; defaultValue?: number }) {
    const [value, setValue] = useState(40);
    return (
      <LabeledSlider
        label="Scale"
        unit="%"
        value={value}
        defaultValue={defaultValue}
        onChange={(v) => {
          onEmit(v);
          setValue(v);
        }}
      />
    );
  }

  it('clamps an entered value, ignores text that is not a number, and Escape emits nothing', () => {
    const emitted: number[] = [];
    render(<SliderHarness onEmit={(v) => emitted.push(v)} />);
    const chip = screen.getByRole('button', { name: '40%' });
    expect(chip.getAttribute('title')).toBe('Click to edit');
    fireEvent.click(chip);
    const editor = screen.getByRole('spinbutton', { name: 'Scale' });
    fireEvent.change(editor, { target: { value: '250' } });
    fireEvent.keyDown(editor, { key: 'Enter' });
    expect(emitted).toEqual([100]);
    fireEvent.click(screen.getByRole('button', { name: '100%' }));
    fireEvent.change(screen.getByRole('spinbutton'), { target: { value: '' } });
    fireEvent.blur(screen.getByRole('spinbutton'));
    fireEvent.click(screen.getByRole('button', { name: '100%' }));
    fireEvent.keyDown(screen.getByRole('spinbutton'), { key: 'Escape' });
    expect(emitted).toEqual([100]);
    expect(screen.queryByRole('spinbutton')).toBeNull();
  });

  it("the number field keeps the slider's range, and closing it unchanged (or resetting to the value shown) writes nothing", () => {
    vi.useFakeTimers();
    const emitted: number[] = [];
    render(<SliderHarness onEmit={(v) => emitted.push(v)} defaultValue={40} />);
    fireEvent.doubleClick(screen.getByRole('button', { name: '40%' }));
    fireEvent.click(screen.getByRole('button', { name: '40%' }));
    act(() => vi.advanceTimersByTime(200));
    const editor = screen.getByRole('spinbutton', { name: 'Scale' });
    expect([editor.getAttribute('min'), editor.getAttribute('max'), editor.getAttribute('step')]).toEqual(['0', '100', '1']);
    fireEvent.blur(editor);
    expect(emitted).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: '40%' }));
    act(() => vi.advanceTimersByTime(200));
    fireEvent.change(screen.getByRole('spinbutton'), { target: { value: '-5' } });
    fireEvent.keyDown(screen.getByRole('spinbutton'), { key: 'Enter' });
    expect(emitted).toEqual([0]);
  });

  it('with a default value a double press resets without opening the editor; a single press opens it after 200 ms', () => {
    vi.useFakeTimers();
    const emitted: number[] = [];
    render(<SliderHarness onEmit={(v) => emitted.push(v)} defaultValue={10} />);
    const chip = screen.getByRole('button', { name: '40%' });
    expect(chip.getAttribute('title')).toBe('Click to edit, double-click to reset');
    fireEvent.click(chip);
    fireEvent.click(chip);
    fireEvent.doubleClick(chip);
    act(() => vi.advanceTimersByTime(300));
    expect(emitted).toEqual([10]);
    expect(screen.queryByRole('spinbutton')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '10%' }));
    expect(screen.queryByRole('spinbutton')).toBeNull();
    act(() => vi.advanceTimersByTime(200));
    expect(screen.getByRole('spinbutton')).toBeTruthy();
  });
});

describe('disclosure components', () => {
  it('tabs switch content; a collapsible shows its content only while open', async () => {
    render(
      <>
        <Tabs defaultValue="a">
          <TabsList>
            <TabsTrigger value="a">First</TabsTrigger>
            <TabsTrigger value="b">Second</TabsTrigger>
          </TabsList>
          <TabsContent value="a">Panel A</TabsContent>
          <TabsContent value="b">Panel B</TabsContent>
        </Tabs>
        <Collapsible>
          <CollapsibleTrigger>Section</CollapsibleTrigger>
          <CollapsibleContent>Hidden body</CollapsibleContent>
        </Collapsible>
      </>,
    );
    expect(screen.getByText('Panel A')).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Second' }), { button: 0 });
    expect(await screen.findByText('Panel B')).toBeTruthy();
    expect(screen.queryByText('Hidden body')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Section' }));
    expect(screen.getByText('Hidden body')).toBeTruthy();
  });
});

describe('component contract', () => {
  const noop = () => {};
  it.each<[string, (ref: Ref<HTMLElement>) => ReactElement]>([
    ['DialogHeader', (ref) => <DialogHeader ref={ref as Ref<HTMLDivElement>} data-probe="x" />],
    ['DialogFooter', (ref) => <DialogFooter ref={ref as Ref<HTMLDivElement>} data-probe="x" />],
    ['ContextMenuShortcut', (ref) => <ContextMenuShortcut ref={ref as Ref<HTMLSpanElement>} data-probe="x" />],
    [
      'CollapsibleContent',
      (ref) => (
        <Collapsible defaultOpen>
          <CollapsibleContent ref={ref as Ref<HTMLDivElement>} data-probe="x" />
        </Collapsible>
      ),
    ],
    ['ColorPicker', (ref) => <ColorPicker ref={ref as Ref<HTMLButtonElement>} value="#000000" onChange={noop} data-probe="x" />],
    ['LabeledSlider', (ref) => <LabeledSlider ref={ref as Ref<HTMLDivElement>} label="L" value={1} onChange={noop} data-probe="x" />],
    ['InspectorSlider', (ref) => <InspectorSlider ref={ref as Ref<HTMLDivElement>} value={1} onChange={noop} data-probe="x" />],
  ])('%s forwards its ref and passes unknown attributes through', (_name, make) => {
    const ref = createRef<HTMLElement>();
    const { container } = render(make(ref));
    const probed = container.querySelector('[data-probe="x"]');
    expect(probed).not.toBeNull();
    expect(ref.current).toBe(probed);
  });
});

describe('tab strip', () => {
  it('the arrow keys move selection and focus together, wrapping; only the selected tab is a focus stop', () => {
    function Strip() {
      const [active, setActive] = useState<'a' | 'b' | 'c'>('a');
      const items = (['a', 'b', 'c'] as const).map((id) => ({ id, label: id.toUpperCase(), icon: Plus }));
      return <TabStrip<'a' | 'b' | 'c'> items={items} active={active} onSelect={setActive} label="Letters" look="stacked" testIdPrefix="tab-" />;
    }
    render(<Strip />);
    const tab = (id: string) => screen.getByTestId(`tab-${id}`);
    expect([tab('a').tabIndex, tab('b').tabIndex]).toEqual([0, -1]);
    fireEvent.keyDown(tab('a'), { key: 'ArrowLeft' });
    expect(tab('c').getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(tab('c'));
    fireEvent.keyDown(tab('c'), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(tab('a'));
    expect(screen.getByRole('tablist', { name: 'Letters' })).toBeTruthy();
  });
});
