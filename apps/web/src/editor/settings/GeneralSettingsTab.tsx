/**
 * The "General" tab: the project's canvas size, auto-save preferences, the default AI services and
 * the addresses of the outside services (empty until the user sets them: nothing leaves the
 * machine before that).
 */
import { useEffect, useState } from 'react';
import { Button, Input, Label, Switch, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { API_KEY_PROVIDERS, useSettingsStore } from '@/services/settings/settings-store';
import { httpBaseUrl, secureBaseUrl, type ServiceSettings } from '@/services/settings/service-settings';

export const COMPOSITION_PRESETS = [
  { label: '16:9 Landscape (1080p)', width: 1920, height: 1080 },
  { label: '9:16 Vertical (TikTok/Reels)', width: 1080, height: 1920 },
  { label: '1:1 Square', width: 1080, height: 1080 },
  { label: '4:5 Portrait', width: 1080, height: 1350 },
  { label: '4:3 Standard', width: 1440, height: 1080 },
  { label: '21:9 Cinematic', width: 2560, height: 1080 },
  { label: '4K Landscape', width: 3840, height: 2160 },
] as const;

const INTERVALS = [1, 2, 5, 10, 15, 30];

/** A canvas side as applied: rounded and clamped to 16..7680. */
export const canvasSide = (value: number) => Math.min(7680, Math.max(16, Math.round(value)));

/** The typed size when both sides are finite numbers above 0, else null (Apply does nothing). */
export function typedCanvasSize(widthText: string, heightText: string): { width: number; height: number } | null {
  const width = widthText.trim() === '' ? NaN : Number(widthText);
  const height = heightText.trim() === '' ? NaN : Number(heightText);
  if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) return null;
  return { width: canvasSide(width), height: canvasSide(height) };
}

/** The providers a default list offers: its own ones plus every provider whose key is stored, in catalogue order. */
export function providerChoices(always: readonly string[], configured: readonly string[]) {
  return API_KEY_PROVIDERS.filter((provider) => always.includes(provider.id) || configured.includes(provider.id));
}

const ADDRESS_FIELDS: { field: keyof ServiceSettings; label: string; hint: string; secure?: boolean; hosts?: boolean }[] = [
  { field: 'relayBaseUrl', label: 'Relay', hint: 'Forwards ElevenLabs, OpenAI and Anthropic requests with your key. Must be https.', secure: true },
  { field: 'speechServiceUrl', label: 'Speech service', hint: 'Free Piper voices ("/tts").' },
  { field: 'cloudServiceUrl', label: 'Transcription service', hint: 'Speech to text ("/transcribe").' },
  { field: 'cloudBaseUrl', label: 'Cloud worker', hint: 'Templates, share links and highlights.' },
  { field: 'kieaiApiBaseUrl', label: 'KieAI jobs host', hint: 'Image generation tasks, sent with your KieAI key. Must be https.', secure: true },
  { field: 'kieaiUploadBaseUrl', label: 'KieAI upload host', hint: 'Receives the source image of a generation. Must be https.', secure: true },
  { field: 'kieaiResultHosts', label: 'KieAI result hosts', hint: 'Host names results may be downloaded from (https), separated by commas.', hosts: true },
];

function addressProblem(field: keyof ServiceSettings, value: string, secure: boolean, hosts: boolean): string | null {
  if (!value.trim() || hosts) return null;
  if (secure) return secureBaseUrl(value) ? null : 'Needs an absolute https address; keyed features stay off until it is set.';
  return httpBaseUrl(value) ? null : `Not an http(s) address: ${field === 'speechServiceUrl' ? 'speech' : 'this service'} stays off.`;
}

function Section({ title, text, children }: { title: string; text?: string; children: React.ReactNode }) {
  return (
    <section className="space-y-2">
      <h3 className="text-sm font-semibold">{title}</h3>
      {text && <p className="text-xs text-text-muted">{text}</p>}
      {children}
    </section>
  );
}

function ProviderSelect({ label, hint, value, options, onChange, withPiper = false }: { label: string; hint?: string; value: string; options: ReturnType<typeof providerChoices>; onChange(id: string): void; withPiper?: boolean }) {
  return (
    <label className="block space-y-1">
      <span className="text-xs font-medium">{label}</span>
      {hint && <span className="block text-[11px] text-text-muted">{hint}</span>}
      <select aria-label={label} value={value} onChange={(event) => onChange(event.target.value)} className="w-full rounded border border-border bg-background-tertiary px-2 py-1 text-xs">
        {withPiper && <option value="piper">Piper (Free / Built-in)</option>}
        {options.map((provider) => (
          <option key={provider.id} value={provider.id}>
            {provider.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function GeneralSettingsTab() {
  const width = useProjectStore((state) => state.project.settings.width);
  const height = useProjectStore((state) => state.project.settings.height);
  const updateSettings = useProjectStore((state) => state.updateSettings);
  const settings = useSettingsStore();
  const [widthText, setWidthText] = useState(String(width));
  const [heightText, setHeightText] = useState(String(height));
  useEffect(() => {
    setWidthText(String(width));
    setHeightText(String(height));
  }, [width, height]);

  const apply = (size: { width: number; height: number }) => void updateSettings({ width: canvasSide(size.width), height: canvasSide(size.height) });
  const configured = settings.configuredServices;

  return (
    <div className="space-y-6" data-testid="general-settings-tab">
      <Section title="Project Composition" text="Set the canvas dimensions for your project. Pick a preset for TikTok, Reels, YouTube, or enter custom values.">
        <div className="grid grid-cols-2 gap-2">
          {COMPOSITION_PRESETS.map((preset) => (
            <button
              key={preset.label}
              type="button"
              aria-pressed={preset.width === width && preset.height === height}
              onClick={() => apply(preset)}
              className={mergeClassNames('rounded border p-2 text-left text-xs', preset.width === width && preset.height === height ? 'border-primary bg-primary/15' : 'border-border hover:bg-background-tertiary')}
            >
              <span className="block font-medium">{preset.label}</span>
              <span className="block text-text-muted">
                {preset.width} × {preset.height}
              </span>
            </button>
          ))}
        </div>
        <div className="flex items-end gap-2">
          <label className="flex-1 space-y-1 text-xs">
            <span>Width</span>
            <Input type="number" min={16} max={7680} value={widthText} onChange={(event) => setWidthText(event.target.value)} aria-label="Width" />
          </label>
          <label className="flex-1 space-y-1 text-xs">
            <span>Height</span>
            <Input type="number" min={16} max={7680} value={heightText} onChange={(event) => setHeightText(event.target.value)} aria-label="Height" />
          </label>
          <Button
            size="sm"
            onClick={() => {
              const size = typedCanvasSize(widthText, heightText);
              if (size) apply(size);
            }}
          >
            Apply
          </Button>
        </div>
      </Section>

      <Section title="Auto-Save">
        <div className="flex items-center justify-between gap-3">
          <div>
            <Label htmlFor="settings-autosave">Enable auto-save</Label>
            <p className="text-[11px] text-text-muted">Automatically save your project at regular intervals</p>
          </div>
          <Switch id="settings-autosave" checked={settings.autoSave} onCheckedChange={settings.setAutoSave} />
        </div>
        {settings.autoSave && (
          <label className="flex items-center justify-between text-xs">
            <span>Save every</span>
            <select aria-label="Save every" value={settings.autoSaveInterval} onChange={(event) => settings.setAutoSaveInterval(Number(event.target.value))} className="rounded border border-border bg-background-tertiary px-2 py-1">
              {INTERVALS.map((minutes) => (
                <option key={minutes} value={minutes}>
                  {minutes} {minutes === 1 ? 'minute' : 'minutes'}
                </option>
              ))}
            </select>
          </label>
        )}
      </Section>

      <Section title="Default AI Providers" text={'Choose which service to use by default for AI features. Configure API keys in the "API Keys" tab first.'}>
        <ProviderSelect
          label="Text to Speech/Voice To Speech/Sound Effects"
          value={settings.defaultTtsProvider}
          options={providerChoices(['elevenlabs'], configured)}
          onChange={settings.setDefaultTtsProvider}
          withPiper
        />
        <ProviderSelect label="AI Assistant (LLM)" value={settings.defaultLlmProvider} options={providerChoices(['openai', 'anthropic'], configured)} onChange={settings.setDefaultLlmProvider} />
        <ProviderSelect
          label="AI Aggregator"
          hint="Video/image generation, upscaling, and creative AI tools"
          value={settings.defaultAggregator}
          options={providerChoices(['kie-ai', 'freepik'], configured)}
          onChange={settings.setDefaultAggregator}
        />
      </Section>

      <Section title="Service Addresses" text="Outside services are reached only at the addresses you set here. Empty means off.">
        {ADDRESS_FIELDS.map(({ field, label, hint, secure, hosts }) => {
          const value = settings.serviceAddresses[field];
          const problem = addressProblem(field, value, secure === true, hosts === true);
          return (
            <label key={field} className="block space-y-1 text-xs">
              <span className="font-medium">{label}</span>
              <Input type={hosts ? 'text' : 'url'} placeholder={hosts ? 'cdn.example.com' : 'https://'} value={value} onChange={(event) => settings.setServiceAddress(field, event.target.value)} aria-label={`${label} address`} spellCheck={false} />
              <span className="block text-[11px] text-text-muted">{hint}</span>
              {problem && <span className="block text-[11px] text-amber-400">{problem}</span>}
            </label>
          );
        })}
      </Section>
    </div>
  );
}
