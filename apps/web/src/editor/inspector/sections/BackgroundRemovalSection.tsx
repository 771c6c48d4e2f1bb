/**
 * The background removal section: switches person-based background replacement on for a video clip
 * and chooses what replaces the background (a blur of the clip, a colour, the clip's own picture or
 * transparency), with edge smoothing and the detection threshold. The settings live in the background
 * removal engine, which the preview and the export apply to every frame of an enabled clip. Setting
 * the engine up is a processing task: a failed start-up fails it and leaves the clip off; when the
 * segmentation model cannot be loaded the section says that the basic mode is in use.
 */
import { useEffect, useRef, useState } from 'react';
import { Droplets, Eraser, Image as ImageIcon, Loader2, Palette, Sparkles } from 'lucide-react';
import { Button, LabeledSlider, mergeClassNames, toast } from '@/ui';
import { useProcessingTaskStore } from '@/state/processing-task-store';
import {
  DEFAULT_BACKGROUND_SETTINGS,
  getBackgroundRemovalEngine,
  initializeBackgroundRemovalEngine,
  type BackgroundMode,
  type BackgroundSettings,
} from '@/engines/segmentation/background-removal-engine';
import { SectionHeader } from './section-kit';

export const BACKGROUND_MODES: ReadonlyArray<{ id: BackgroundMode; label: string; icon: typeof Droplets }> = [
  { id: 'blur', label: 'Blur', icon: Droplets },
  { id: 'color', label: 'Color', icon: Palette },
  { id: 'image', label: 'Image', icon: ImageIcon },
  { id: 'transparent', label: 'Transparent', icon: Eraser },
];

export const BACKGROUND_COLOR_SWATCHES = ['#00ff00', '#0000ff', '#ffffff', '#000000', '#ff0000', '#ffff00', '#00ffff', '#ff00ff'] as const;

export const BASIC_MODE_NOTE = 'Basic mode: the AI model could not be loaded, so people are told from the background by brightness and colour only.';

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : 'Unknown error');

const invalidatePreview = () => window.dispatchEvent(new Event('vexmoor:preview-invalidate'));

/**
 * Sets the engine up as the clip's processing task and switches the clip on; a start-up failure
 * fails the task and leaves the clip off. Answers whether the clip was switched on.
 */
export async function enableBackgroundRemoval(clipId: string, settings: BackgroundSettings, report: (basic: boolean) => void = () => undefined): Promise<boolean> {
  const tasks = useProcessingTaskStore.getState();
  const taskId = tasks.addTask(clipId, 'background-removal');
  try {
    tasks.updateTaskProgress(taskId, 10, 'Initializing AI model...');
    const engine = initializeBackgroundRemovalEngine();
    if (!engine.isInitialized()) await engine.initialize();
    const basic = engine.usesBasicMode();
    report(basic);
    tasks.updateTaskProgress(taskId, 30, 'Preparing background detection...');
    await pause(500);
    tasks.updateTaskProgress(taskId, 60, 'Configuring effect pipeline...');
    await pause(400);
    tasks.updateTaskProgress(taskId, 90, 'Finalizing setup...');
    await pause(300);
    engine.setSettings(clipId, { ...settings, enabled: true });
    invalidatePreview();
    tasks.completeTask(taskId);
    toast.success('Background Removal Ready', 'Effect will be applied during playback');
    if (basic) toast.warning('Basic Mode In Use', engine.basicModeReason() ?? BASIC_MODE_NOTE);
    return true;
  } catch (error) {
    console.error('Failed to initialize background removal:', error);
    tasks.failTask(taskId, messageOf(error));
    toast.error('Processing Failed', 'Could not enable background removal');
    return false;
  }
}

export function BackgroundRemovalSection({ clipId }: { clipId: string }) {
  const [settings, setShown] = useState<BackgroundSettings>(() => getBackgroundRemovalEngine()?.getSettings(clipId) ?? { ...DEFAULT_BACKGROUND_SETTINGS });
  const [processing, setProcessing] = useState(false);
  const [basic, setBasic] = useState(() => getBackgroundRemovalEngine()?.usesBasicMode() ?? false);
  const [pictureError, setPictureError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const engine = getBackgroundRemovalEngine();
    setShown(engine?.getSettings(clipId) ?? { ...DEFAULT_BACKGROUND_SETTINGS });
    setBasic(engine?.usesBasicMode() ?? false);
    setPictureError(null);
  }, [clipId]);

  const change = (partial: Partial<BackgroundSettings>) => {
    const next = { ...settings, ...partial };
    setShown(next);
    getBackgroundRemovalEngine()?.setSettings(clipId, next);
    invalidatePreview();
  };

  const toggle = async () => {
    if (settings.enabled) {
      change({ enabled: false });
      toast.info('Background Removal Disabled');
      return;
    }
    setProcessing(true);
    try {
      if (await enableBackgroundRemoval(clipId, settings, setBasic)) setShown({ ...settings, enabled: true });
    } finally {
      setProcessing(false);
    }
  };

  const choosePicture = async (file: File | undefined) => {
    if (!file) return;
    const url = URL.createObjectURL(file);
    setPictureError(null);
    try {
      await initializeBackgroundRemovalEngine().setBackgroundImage(clipId, url);
      change({ backgroundImageUrl: url });
    } catch (error) {
      URL.revokeObjectURL(url);
      setPictureError(`The picture could not be opened: ${messageOf(error)}`);
    }
  };

  const modeButton = (mode: (typeof BACKGROUND_MODES)[number]) => {
    const Icon = mode.icon;
    return (
      <button
        key={mode.id}
        type="button"
        aria-pressed={settings.mode === mode.id}
        onClick={() => change({ mode: mode.id })}
        className={mergeClassNames('flex flex-col items-center gap-1 rounded border p-1.5 text-[10px]', settings.mode === mode.id ? 'border-primary bg-primary/15 text-primary' : 'border-border text-text-secondary')}
      >
        <Icon size={14} />
        {mode.label}
      </button>
    );
  };

  return (
    <div className="space-y-3" data-testid="background-removal-section">
      <SectionHeader
        icon={<Sparkles size={14} />}
        title="Remove Background"
        subtitle="Replace what lies behind people"
        action={
          <Button size="sm" variant={settings.enabled ? 'default' : 'outline'} className="h-6 min-w-12 text-[10px]" disabled={processing} aria-pressed={settings.enabled} aria-label="Background removal" onClick={() => void toggle()}>
            {processing ? <Loader2 size={12} className="animate-spin" /> : settings.enabled ? 'On' : 'Off'}
          </Button>
        }
      />
      {settings.enabled && (
        <div className="space-y-3">
          {basic && (
            <div role="note" className="rounded border border-amber-500/40 bg-amber-500/10 p-2 text-[10px] text-amber-400">
              {BASIC_MODE_NOTE}
            </div>
          )}
          <div className="space-y-1">
            <div className="text-[11px]">Background Mode</div>
            <div className="grid grid-cols-4 gap-1">{BACKGROUND_MODES.map(modeButton)}</div>
          </div>
          {settings.mode === 'blur' && (
            <LabeledSlider label="Blur Amount" unit="px" min={0} max={50} step={1} value={settings.blurAmount} onChange={(v) => change({ blurAmount: v })} />
          )}
          {settings.mode === 'color' && (
            <div className="space-y-1">
              <div className="text-[11px]">Background Color</div>
              <div className="grid grid-cols-8 gap-1">
                {BACKGROUND_COLOR_SWATCHES.map((color) => (
                  <button
                    key={color}
                    type="button"
                    aria-label={color}
                    aria-pressed={settings.backgroundColor.toLowerCase() === color}
                    onClick={() => change({ backgroundColor: color })}
                    className={mergeClassNames('h-5 rounded border border-border', settings.backgroundColor.toLowerCase() === color && 'scale-110 outline outline-2 outline-primary')}
                    style={{ backgroundColor: color }}
                  />
                ))}
              </div>
              <input type="color" aria-label="Custom background color" value={settings.backgroundColor} onChange={(event) => change({ backgroundColor: event.target.value })} className="h-6 w-full" />
            </div>
          )}
          {settings.mode === 'image' && (
            <div className="space-y-1">
              <div className="text-[11px]">Background Image</div>
              <input ref={fileInput} type="file" accept="image/*" className="hidden" aria-label="Background image file" onChange={(event) => void choosePicture(event.target.files?.[0])} />
              <Button size="sm" variant="outline" className="h-7 w-full text-[11px]" onClick={() => fileInput.current?.click()}>
                Choose Image
              </Button>
              {getBackgroundRemovalEngine()?.hasBackgroundImage(clipId) && <div className="text-[10px] text-text-secondary">Image loaded</div>}
              {pictureError && <div className="text-[10px] text-red-400">{pictureError}</div>}
            </div>
          )}
          <LabeledSlider label="Edge Smoothing" min={0} max={10} step={1} value={settings.edgeBlur} onChange={(v) => change({ edgeBlur: v })} />
          <LabeledSlider label="Detection Threshold" unit="%" min={0} max={100} step={1} value={Math.round(settings.threshold * 100)} onChange={(v) => change({ threshold: v / 100 })} />
          <p className="text-[10px] text-text-muted">Background removal is processed in real-time. For best results, export your video after previewing.</p>
        </div>
      )}
    </div>
  );
}
