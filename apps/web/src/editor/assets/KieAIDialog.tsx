/**
 * "Create with KieAI": one library image becomes a new AI-generated image. The user picks a model
 * and fills its form; the dialog uploads the source (not for the text-to-image model), creates the
 * task, adds a placeholder to the library and records the pending task; the poller fills it in.
 * KieAI is the only image-generation service this editor can call: with another AI aggregator chosen
 * in Settings (Freepik), the dialog first says so and calls nothing until the user takes KieAI.
 */
import { useRef, useState } from 'react';
import { ChevronRight, ImageIcon, Loader2 } from 'lucide-react';
import { Button, Dialog, DialogContent, DialogHeader, DialogTitle } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { providerById, useSettingsStore } from '@/services/settings/settings-store';
import { KIEAI_MODELS, KIEAI_UPLOAD_PATH, kieaiCreateTask, kieaiUploadFile, type KieAIModelId } from '@/services/cloud/kieai-client';
import { useKieAITaskStore } from '@/services/cloud/kieai-task-poller';
import type { MediaItem } from '@/project/types';

type Choice = readonly (readonly [value: string, label: string])[];
export const KIEAI_ASPECT_RATIOS: Choice = [
  ['1:1', '1:1  Square'],
  ['4:3', '4:3  Landscape'],
  ['3:4', '3:4  Portrait'],
  ['16:9', '16:9 Wide'],
  ['9:16', '9:16 Story'],
  ['2:3', '2:3  Portrait'],
  ['3:2', '3:2  Landscape'],
  ['21:9', '21:9 Cinematic'],
];
export const KIEAI_EXTENDED_ASPECT_RATIOS: Choice = [
  ['auto', 'Auto'],
  ...KIEAI_ASPECT_RATIOS,
  ['1:4', '1:4  Tall'],
  ['4:1', '4:1  Wide'],
  ['1:8', '1:8  Very Tall'],
  ['8:1', '8:1  Very Wide'],
  ['4:5', '4:5  Portrait'],
  ['5:4', '5:4  Landscape'],
];
export const KIEAI_BASIC_ASPECT_RATIOS: Choice = KIEAI_ASPECT_RATIOS.slice(0, 5);

type Values = Record<string, string | number>;
interface Field {
  key: string;
  label: string;
  kind: 'prompt' | 'text' | 'select' | 'range';
  limit?: number;
  rows?: number;
  placeholder?: string;
  choices?: Choice;
}
interface ModelForm {
  id: KieAIModelId;
  name: string;
  badge: string;
  description: string;
  button: string;
  notice?: string;
  promptOptional?: boolean;
  defaults: Values;
  fields: Field[];
  /** The task input from the form values and the uploaded source address. */
  input(values: Values, url: string): Record<string, unknown>;
}

const PROMPT_PLACEHOLDER = 'Describe the image you want to generate…';
const prompt = (limit: number): Field => ({ key: 'prompt', label: 'Prompt *', kind: 'prompt', limit, rows: 4, placeholder: PROMPT_PLACEHOLDER });
const select = (key: string, label: string, choices: Choice): Field => ({ key, label, kind: 'select', choices });
const typed = (value: string | number | undefined) => (typeof value === 'string' && value !== '' ? value : undefined);

export const KIEAI_MODEL_OPTIONS: readonly ModelForm[] = [
  {
    id: KIEAI_MODELS.SEEDREAM,
    name: 'Seedream 5 Lite',
    badge: '4K',
    description: 'High-quality image-to-image with aspect ratio and quality control. Up to 4K output.',
    button: 'Generate with Seedream',
    defaults: { prompt: '', aspect_ratio: '1:1', quality: 'basic' },
    fields: [prompt(3000), select('aspect_ratio', 'Aspect Ratio', KIEAI_ASPECT_RATIOS), select('quality', 'Quality', [['basic', 'Basic (2K)'], ['high', 'High (4K)']])],
    input: (v, url) => ({ prompt: v.prompt, image_urls: [url], aspect_ratio: v.aspect_ratio, quality: v.quality }),
  },
  {
    id: KIEAI_MODELS.Z_IMAGE,
    name: 'Z-Image',
    badge: 'Text→Image',
    description: 'Text-to-image generation. Source image is used as inspiration only.',
    button: 'Generate with Z-Image',
    notice: 'Z-Image is text-to-image — the source image is used as inspiration only, not as a direct reference.',
    defaults: { prompt: '', aspect_ratio: '1:1' },
    fields: [prompt(1000), select('aspect_ratio', 'Aspect Ratio', KIEAI_BASIC_ASPECT_RATIOS)],
    input: (v) => ({ prompt: v.prompt, aspect_ratio: v.aspect_ratio }),
  },
  {
    id: KIEAI_MODELS.NANO_BANANA2,
    name: 'Nano Banana 2',
    badge: 'Versatile',
    description: 'Versatile generation with wide aspect ratio support and flexible resolution.',
    button: 'Generate with Nano Banana 2',
    defaults: { prompt: '', aspect_ratio: '1:1', resolution: '2K', output_format: 'png' },
    fields: [
      prompt(2000),
      select('aspect_ratio', 'Aspect Ratio', KIEAI_EXTENDED_ASPECT_RATIOS),
      select('resolution', 'Resolution', [['1K', '1K'], ['2K', '2K'], ['4K', '4K']]),
      select('output_format', 'Format', [['png', 'PNG'], ['jpg', 'JPG']]),
    ],
    input: (v, url) => ({ prompt: v.prompt, aspect_ratio: v.aspect_ratio, resolution: v.resolution, output_format: v.output_format, image_input: [url] }),
  },
  {
    id: KIEAI_MODELS.FLUX2,
    name: 'Flux 2 Pro',
    badge: 'Pro',
    description: 'Professional image-to-image with up to 8 reference images and 2K output.',
    button: 'Generate with Flux 2',
    defaults: { prompt: '', aspect_ratio: '1:1', resolution: '1K' },
    fields: [prompt(2000), select('aspect_ratio', 'Aspect Ratio', KIEAI_ASPECT_RATIOS), select('resolution', 'Resolution', [['1K', '1K'], ['2K', '2K']])],
    input: (v, url) => ({ prompt: v.prompt, input_urls: [url], aspect_ratio: v.aspect_ratio, resolution: v.resolution }),
  },
  {
    id: KIEAI_MODELS.GROK,
    name: 'Grok Imagine',
    badge: 'Style',
    description: 'Style and composition transfer with optional prompt guidance.',
    button: 'Generate with Grok Imagine',
    notice: 'Grok Imagine uses the source image as a reference for style and composition. An optional prompt can guide the transformation.',
    promptOptional: true,
    defaults: {},
    fields: [{ key: 'prompt', label: 'Prompt (optional)', kind: 'text', limit: 1000, rows: 3, placeholder: 'Optional: describe what you want to change or emphasize…' }],
    input: (v, url) => ({ image_urls: [url], ...(typed(v.prompt) ? { prompt: v.prompt } : {}) }),
  },
  {
    id: KIEAI_MODELS.QWEN,
    name: 'Qwen',
    badge: 'Control',
    description: 'Fine-grained control over image transformation strength and quality.',
    button: 'Generate with Qwen',
    defaults: { prompt: '', strength: 0.8, output_format: 'png', acceleration: 'regular' },
    fields: [
      prompt(2000),
      { key: 'strength', label: 'Strength', kind: 'range' },
      select('output_format', 'Format', [['png', 'PNG'], ['jpeg', 'JPEG']]),
      select('acceleration', 'Acceleration', [['none', 'None (best quality)'], ['regular', 'Regular'], ['high', 'High (fastest)']]),
      { key: 'negative_prompt', label: 'Negative Prompt (optional)', kind: 'text', limit: 500, rows: 2, placeholder: "Describe what you don't want in the result…" },
    ],
    input: (v, url) => ({
      prompt: v.prompt,
      image_url: url,
      strength: v.strength,
      output_format: v.output_format,
      acceleration: v.acceleration,
      ...(typed(v.negative_prompt) ? { negative_prompt: v.negative_prompt } : {}),
    }),
  },
];

/** "beach.photo.jpg" → "beach.photo_kieai.png"; "beach" → "beach_kieai.png". */
export function kieaiPlaceholderName(sourceName: string): string {
  const dot = sourceName.lastIndexOf('.');
  return `${dot > 0 ? sourceName.slice(0, dot) : sourceName}_kieai.png`;
}

/** "flux-2/pro-image-to-image" → "Flux 2". */
export function modelTitle(id: string): string {
  return id
    .split('/')[0]!
    .replace(/-/g, ' ')
    .replace(/\b\w/g, (letter) => letter.toUpperCase());
}

/** Uploads the source image; the service's answer data. */
export async function uploadSourceImage(file: File, options: { uploadPath?: string; fileName?: string } = {}): Promise<unknown> {
  const form = new FormData();
  form.append('file', file, file.name);
  form.append('uploadPath', options.uploadPath ?? 'vexmoor');
  if (options.fileName) form.append('fileName', options.fileName);
  return kieaiUploadFile(KIEAI_UPLOAD_PATH, form);
}

const defaultsOf = () => Object.fromEntries(KIEAI_MODEL_OPTIONS.map((model) => [model.id, { ...model.defaults }])) as Record<string, Values>;

type Step = 'unavailable' | 'pick' | 'form' | 'submitting' | 'error';

/** The services the generation dialog can call: an aggregator chosen in Settings that is not one of them is named, not called. */
const GENERATION_SERVICES: readonly string[] = ['kie-ai'];
/** The chosen aggregator's name, as the settings list shows it. */
const aggregatorName = (id: string) => providerById(id)?.label ?? id;

const firstStep = (): Step => (GENERATION_SERVICES.includes(useSettingsStore.getState().defaultAggregator) ? 'pick' : 'unavailable');

export interface KieAIDialogProps {
  open: boolean;
  onClose(): void;
  sourceFile: File;
  previewUrl: string | null;
}

export function KieAIDialog({ open, onClose, sourceFile, previewUrl }: KieAIDialogProps) {
  const [step, setStep] = useState<Step>(firstStep);
  const aggregator = aggregatorName(useSettingsStore((state) => state.defaultAggregator));
  const [modelId, setModelId] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [values, setValues] = useState(defaultsOf);
  const handle = useRef<AbortController | null>(null);
  const model = KIEAI_MODEL_OPTIONS.find((entry) => entry.id === modelId);

  const close = () => {
    handle.current?.abort();
    setStep(firstStep());
    setModelId(null);
    setError('');
    setValues(defaultsOf());
    onClose();
  };

  const submit = async () => {
    if (!model) return;
    setStep('submitting');
    setError('');
    const controller = new AbortController();
    handle.current?.abort();
    handle.current = controller;
    try {
      let url = '';
      if (model.id !== KIEAI_MODELS.Z_IMAGE) {
        const answer = (await uploadSourceImage(sourceFile)) as { fileUrl?: unknown; downloadUrl?: unknown; url?: unknown } | null;
        if (controller.signal.aborted) return;
        console.info('[KieAI] source uploaded');
        const found = [answer?.fileUrl, answer?.downloadUrl, answer?.url].find((value) => typeof value === 'string' && value !== '');
        if (typeof found !== 'string') throw new Error('Upload succeeded but returned no file URL. Check console for response.');
        url = found;
      }
      if (controller.signal.aborted) return;
      const input = model.input(values[model.id] ?? {}, url);
      console.info('[KieAI] creating task with model', model.id);
      const taskId = await kieaiCreateTask(model.id, input);
      if (controller.signal.aborted) return;
      const project = useProjectStore.getState().project;
      const name = kieaiPlaceholderName(sourceFile.name);
      const placeholder: MediaItem = {
        id: crypto.randomUUID(),
        name,
        type: 'image',
        fileHandle: null,
        blob: null,
        metadata: { duration: 0, width: 0, height: 0, frameRate: 0, codec: '', sampleRate: 0, channels: 0, fileSize: 0 },
        thumbnailUrl: previewUrl,
        waveformData: null,
        isPlaceholder: true,
        isPending: true,
        kieaiTaskId: taskId,
      };
      useProjectStore.getState().addPlaceholderMedia(placeholder);
      useKieAITaskStore.getState().addTask({ taskId, mediaId: placeholder.id, projectId: project.id, type: 'image', suggestedName: name, createdAt: Date.now() });
      close();
    } catch (thrown) {
      if (thrown instanceof DOMException && thrown.name === 'AbortError') return;
      if (controller.signal.aborted) return;
      setError(thrown instanceof Error ? thrown.message : String(thrown));
      setStep('error');
    }
  };

  const set = (key: string, value: string | number) =>
    setValues((all) => {
      const next = { ...(all[model!.id] ?? {}), [key]: value };
      if (value === '' && (key === 'negative_prompt' || (key === 'prompt' && model!.promptOptional))) delete next[key];
      return { ...all, [model!.id]: next };
    });
  const current = model ? (values[model.id] ?? {}) : {};
  const blankPrompt = typeof current.prompt !== 'string' || current.prompt.trim() === '';
  const title = step === 'unavailable' ? `${aggregator} is not available` : step === 'pick' ? 'Create with KieAI' : step === 'submitting' ? 'Submitting…' : step === 'error' ? 'Submission Failed' : modelTitle(model?.id ?? '');

  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent className="max-w-md" data-testid="kieai-dialog">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        <div className="flex items-center gap-2">
          {previewUrl ? <img src={previewUrl} alt="Source" className="h-12 w-12 rounded object-cover" /> : <ImageIcon size={28} aria-hidden />}
          <div className="min-w-0 text-xs">
            <div className="truncate font-medium">{sourceFile.name}</div>
            <div className="text-text-muted">Source image</div>
          </div>
        </div>
        {step === 'unavailable' && (
          <div className="space-y-2 text-xs" data-testid="kieai-aggregator-unavailable">
            <p role="alert">
              Your AI aggregator in Settings is {aggregator}, but this editor cannot generate images with {aggregator}: it has no connection to that service. Nothing has been sent.
            </p>
            <p className="text-text-muted">You can create this image with KieAI instead (with your KieAI key), or choose KieAI as the AI aggregator in Settings › General.</p>
            <div className="flex justify-end gap-2">
              <Button
                size="sm"
                variant="outline"
                onClick={() => {
                  close();
                  useSettingsStore.getState().openSettings('general');
                }}
              >
                Open Settings
              </Button>
              <Button size="sm" onClick={() => setStep('pick')}>
                Use KieAI
              </Button>
            </div>
          </div>
        )}
        {step === 'pick' && (
          <div className="space-y-1.5">
            <p className="text-xs text-text-muted">Select a model to generate a new image from your source.</p>
            {KIEAI_MODEL_OPTIONS.map((entry) => (
              <button
                key={entry.id}
                type="button"
                className="flex w-full items-center gap-2 rounded border border-border p-2 text-left hover:bg-background-tertiary"
                onClick={() => {
                  setModelId(entry.id);
                  setStep('form');
                }}
              >
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-1.5 text-xs font-medium">
                    {entry.name} <span className="rounded bg-primary/20 px-1 text-[10px]">{entry.badge}</span>
                  </span>
                  <span className="block text-[11px] text-text-muted">{entry.description}</span>
                </span>
                <ChevronRight size={14} aria-hidden />
              </button>
            ))}
          </div>
        )}
        {step === 'form' && model && (
          <form
            className="space-y-2 text-xs"
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            {model.notice && <p className="rounded bg-background-tertiary p-2 text-[11px] text-text-muted">{model.notice}</p>}
            {model.fields.map((field) => {
              const value = current[field.key];
              if (field.kind === 'select')
                return (
                  <label key={field.key} className="block space-y-1">
                    <span>{field.label}</span>
                    <select aria-label={field.label} value={String(value)} onChange={(event) => set(field.key, event.target.value)} className="w-full rounded border border-border bg-background-tertiary px-2 py-1">
                      {field.choices!.map(([choice, label]) => (
                        <option key={choice} value={choice}>
                          {label}
                        </option>
                      ))}
                    </select>
                  </label>
                );
              if (field.kind === 'range')
                return (
                  <label key={field.key} className="block space-y-1">
                    <span>
                      Strength — {Number(value).toFixed(1)} <span className="text-text-muted">(0 = preserve original, 1 = full remake)</span>
                    </span>
                    <input type="range" min={0} max={1} step={0.05} value={Number(value)} onChange={(event) => set(field.key, Number(event.target.value))} className="w-full" aria-label="Strength" />
                    <span className="flex justify-between text-[10px] text-text-muted">
                      <span>Preserve</span>
                      <span>Remake</span>
                    </span>
                  </label>
                );
              const text = typeof value === 'string' ? value : '';
              return (
                <label key={field.key} className="block space-y-1">
                  <span>{field.label}</span>
                  <textarea rows={field.rows} maxLength={field.limit} placeholder={field.placeholder} value={text} onChange={(event) => set(field.key, event.target.value)} className="w-full rounded border border-border bg-background-tertiary px-2 py-1" />
                  <span className="block text-right text-[10px] text-text-muted">
                    {text.length}/{field.limit}
                  </span>
                </label>
              );
            })}
            <Button type="submit" size="sm" className="w-full" disabled={!model.promptOptional && blankPrompt}>
              {model.button}
            </Button>
            <button
              type="button"
              className="text-[11px] text-text-muted hover:text-text-primary"
              onClick={() => {
                setModelId(null);
                setStep('pick');
              }}
            >
              ← Back to model selection
            </button>
          </form>
        )}
        {step === 'submitting' && (
          <div className="flex flex-col items-center gap-2 py-4 text-xs">
            <Loader2 className="animate-spin" size={20} aria-hidden />
            <span>Uploading &amp; submitting task…</span>
            <Button size="sm" variant="outline" className="h-6 text-[11px]" onClick={close}>
              Cancel
            </Button>
          </div>
        )}
        {step === 'error' && (
          <div className="space-y-2 text-xs">
            <p role="alert" className="text-red-400" data-testid="kieai-error">
              {error}
            </p>
            <div className="flex justify-end gap-2">
              <Button size="sm" variant="outline" onClick={close}>
                Close
              </Button>
              <Button size="sm" onClick={() => setStep('form')}>
                Try Again
              </Button>
            </div>
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
