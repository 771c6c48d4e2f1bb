/**
 * The "Export Video" dialog: a ready-made preset on the "Presets" tab or individual values on the
 * "Custom" tab, what the machine can do, an estimated export time and file size, and a short encoder
 * benchmark for a measured estimate. "Start Export" hands the settings to the export runner; the
 * dialog itself starts no export.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { AlertCircle, Check, ChevronDown, ChevronUp, Clock, Film, Globe, Music, Star, Video } from 'lucide-react';
import {
  Button,
  Dialog,
  DialogContent,
  DialogHeader,
  DialogTitle,
  Input,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Slider,
  Switch,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  mergeClassNames,
  toast,
} from '@/ui';
import {
  estimateExportTime,
  formatDeviceSummary,
  getCodecRecommendations,
  getDeviceProfile,
  knownRendererName,
  rendererDetailName,
  runBenchmark,
  shouldRecommendBenchmark,
  type BenchmarkProgress,
  type CodecRecommendation,
  type DeviceProfile,
  type ExportTimeEstimate,
} from '@/engines/export/device-profile';
import { getEncoderCapabilities, type EncoderCapabilities } from '@/engines/export/capabilities';
import { encoderInWords, planExport } from '@/engines/export/export-plan';
import { getExportPresetManager, type ExportPreset } from '@/engines/export/export-presets';
import { isVideoSettings, type ExportSettings } from '@/engines/export/export-types';
import {
  ORIENTATION_LABELS,
  RECOMMENDED_FILTER,
  RESOLUTION_CHOICES,
  activeSettings,
  audioChoices,
  codecChoices,
  estimatedBytes,
  presetWrittenNote,
  settingsForFormat,
  formatClock,
  formatSize,
  initialCustomSettings,
  presetPictureLine,
  presetsForFilter,
  projectOrientation,
  type DialogTab,
} from './export-dialog-logic';

export interface ExportDialogProps {
  isOpen: boolean;
  onClose(): void;
  onExport(settings: ExportPreset['settings']): void;
  duration?: number;
  projectWidth?: number;
  projectHeight?: number;
}

const PLATFORM_ICONS: Record<string, typeof Video> = { YouTube: Video, TikTok: Video, Instagram: Video, Broadcast: Film, Web: Globe, Archive: Film, Audio: Music };
const iconFor = (platform: string) => PLATFORM_ICONS[platform] ?? Video;

const CHIP_COLOURS: Record<CodecRecommendation['speedRating'], string> = {
  fast: 'bg-green-500/20 text-green-400',
  medium: 'bg-yellow-500/20 text-yellow-400',
  slow: 'bg-red-500/20 text-red-400',
  'very-slow': 'bg-red-500/20 text-red-400',
};

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <Label className="text-xs">{label}</Label>
      {children}
    </div>
  );
}

/** A choice as [value, text] or [value, text, why it cannot be chosen]. */
type ChoiceOption = [string, string] | [string, string, string | undefined];

/**
 * A drop-down list: it opens over its trigger with every choice shown, and a click selects. A
 * choice that cannot be written is shown disabled with the reason after its name.
 */
function Choice({ value, onChange, options, label }: { value: string; onChange(value: string): void; options: ChoiceOption[]; label: string }) {
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger aria-label={label}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent position="item-aligned" data-choice-list={label}>
        {options.map(([optionValue, text, why]) => (
          <SelectItem key={optionValue} value={optionValue} disabled={why !== undefined} data-choice={optionValue} title={why}>
            {why ? `${text} (${why})` : text}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

export function ExportDialog({ isOpen, onClose, onExport, duration = 0, projectWidth = 1920, projectHeight = 1080 }: ExportDialogProps) {
  const manager = getExportPresetManager();
  const [tab, setTab] = useState<DialogTab>('presets');
  const [filter, setFilter] = useState(RECOMMENDED_FILTER);
  const [selected, setSelected] = useState<ExportPreset | null>(null);
  const [platforms, setPlatforms] = useState<string[]>([]);
  const [custom, setCustom] = useState<ExportSettings>(() => initialCustomSettings(projectWidth, projectHeight));
  const [profile, setProfile] = useState<DeviceProfile | null>(null);
  const [recommendations, setRecommendations] = useState<CodecRecommendation[]>([]);
  const [benchmarking, setBenchmarking] = useState(false);
  const [benchmarkProgress, setBenchmarkProgress] = useState<BenchmarkProgress | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [capabilities, setCapabilities] = useState<EncoderCapabilities | null>(null);
  // Set again on every mount: a development re-mount runs the cleanup once before the dialog is
  // used, and a mark left false would drop the benchmark's progress and its result.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The dialog lives as long as the top bar, across projects: another project's size replaces the
  // custom picture size, which otherwise stays the first project's (a vertical project would be
  // exported landscape).
  const customFor = useRef({ width: projectWidth, height: projectHeight });
  useEffect(() => {
    if (customFor.current.width === projectWidth && customFor.current.height === projectHeight) return;
    customFor.current = { width: projectWidth, height: projectHeight };
    setCustom((previous) => ({ ...previous, width: projectWidth, height: projectHeight }));
  }, [projectWidth, projectHeight]);

  useEffect(() => {
    if (!isOpen) return;
    setPlatforms(manager.getPlatforms());
    setFilter(RECOMMENDED_FILTER);
    setSelected(null);
    let current = true;
    void getEncoderCapabilities().then(
      (found) => {
        if (!current) return;
        setCapabilities(found);
        // Settings kept from an earlier opening are held to what this engine writes.
        setCustom((previous) => settingsForFormat(previous, previous.format, found));
      },
      () => undefined,
    );
    void getDeviceProfile().then((found) => {
      if (!current) return;
      setProfile(found);
      setRecommendations(getCodecRecommendations(found, { width: projectWidth, height: projectHeight }));
    });
    return () => {
      current = false;
    };
  }, [isOpen, projectWidth, projectHeight, manager]);

  const cards = useMemo(() => presetsForFilter(manager, filter, projectWidth, projectHeight), [manager, filter, projectWidth, projectHeight]);
  const settings = activeSettings(tab, selected, custom);

  const estimate: ExportTimeEstimate | null = useMemo(() => {
    if (!profile || duration <= 0) return null;
    const picture = isVideoSettings(settings) ? settings : null;
    return estimateExportTime(profile, {
      width: picture?.width ?? projectWidth,
      height: picture?.height ?? projectHeight,
      frameRate: picture?.frameRate ?? 30,
      codec: picture?.codec ?? 'h264',
      duration,
    });
  }, [profile, duration, settings, projectWidth, projectHeight]);

  const startBenchmark = async () => {
    if (benchmarking) return;
    setBenchmarking(true);
    setBenchmarkProgress(null);
    try {
      await runBenchmark((progress) => mounted.current && setBenchmarkProgress(progress));
      const refreshed = await getDeviceProfile(true);
      if (mounted.current) {
        setProfile(refreshed);
        setRecommendations(getCodecRecommendations(refreshed, { width: projectWidth, height: projectHeight }));
      }
    } catch (error) {
      console.error('Benchmark failed:', error);
      toast.error('Encoder benchmark failed', error instanceof Error && error.message ? error.message : 'The encoders could not be measured on this machine.');
    } finally {
      if (mounted.current) {
        setBenchmarking(false);
        setBenchmarkProgress(null);
      }
    }
  };

  const update = (changes: Partial<ExportSettings>) => setCustom((previous) => ({ ...previous, ...changes }));
  const updateAudio = (changes: Partial<ExportSettings['audioSettings']>) => setCustom((previous) => ({ ...previous, audioSettings: { ...previous.audioSettings, ...changes } }));
  const upscaling = custom.upscaling ?? { enabled: false, quality: 'balanced' as const, sharpening: 0.3 };
  const plan = isVideoSettings(settings) ? planExport(settings, capabilities) : null;
  const written = plan?.changes ?? [];
  const audioPresetNote = !plan && tab === 'presets' && selected ? presetWrittenNote(selected, capabilities) : null;
  const encoderText = capabilities && plan ? `encodes ${encoderInWords(plan.settings, capabilities)}` : null;
  const orientation = projectOrientation(projectWidth, projectHeight);

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="flex max-h-[85vh] max-w-3xl flex-col overflow-hidden" data-testid="export-dialog">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Film className="h-4 w-4" aria-hidden /> Export Video
          </DialogTitle>
        </DialogHeader>
        <Tabs value={tab} onValueChange={(value) => setTab(value as DialogTab)} className="flex min-h-0 flex-1 flex-col">
          <TabsList>
            <TabsTrigger value="presets">Presets</TabsTrigger>
            <TabsTrigger value="custom">Custom</TabsTrigger>
          </TabsList>
          <TabsContent value="presets" className="min-h-0 flex-1 overflow-hidden">
            <div className="flex h-full min-h-0 gap-3">
              <nav className="flex w-44 shrink-0 flex-col gap-0.5 overflow-y-auto text-xs" aria-label="Preset groups">
                <button
                  type="button"
                  onClick={() => setFilter(RECOMMENDED_FILTER)}
                  className={mergeClassNames('rounded px-2 py-1.5 text-left', filter === RECOMMENDED_FILTER ? 'bg-primary/20 text-text-primary' : 'text-text-secondary hover:bg-background-tertiary')}
                >
                  <div className="font-medium">For Your Video</div>
                  <div className="text-[10px] text-text-muted" data-testid="export-orientation">
                    {ORIENTATION_LABELS[orientation]}
                  </div>
                </button>
                <div className="my-1 h-px bg-border" />
                {platforms.map((platform) => {
                  const Icon = iconFor(platform);
                  return (
                    <button
                      key={platform}
                      type="button"
                      onClick={() => setFilter(platform)}
                      className={mergeClassNames('flex items-center gap-2 rounded px-2 py-1.5 text-left', filter === platform ? 'bg-primary/20 text-text-primary' : 'text-text-secondary hover:bg-background-tertiary')}
                    >
                      <Icon className="h-3.5 w-3.5" aria-hidden /> {platform}
                    </button>
                  );
                })}
              </nav>
              <div className="grid min-h-0 flex-1 grid-cols-2 content-start gap-2 overflow-y-auto" data-testid="export-preset-cards">
                {cards.map((preset) => {
                  const Icon = iconFor(preset.platform);
                  const picture = presetPictureLine(preset);
                  const writtenNote = presetWrittenNote(preset, capabilities);
                  return (
                    <button
                      key={preset.id}
                      type="button"
                      data-preset-id={preset.id}
                      aria-pressed={selected?.id === preset.id}
                      onClick={() => setSelected(preset)}
                      className={mergeClassNames(
                        'flex flex-col gap-1 rounded-md border p-2 text-left text-xs',
                        selected?.id === preset.id ? 'border-primary bg-primary/10' : 'border-border hover:border-text-muted',
                      )}
                    >
                      <div className="flex items-center gap-1.5 font-medium">
                        <Icon className="h-3.5 w-3.5" aria-hidden /> {preset.name}
                        {preset.recommended && <Star className="h-3 w-3 fill-yellow-400 text-yellow-400" aria-label="Recommended" />}
                      </div>
                      <div className="text-text-muted">{preset.description}</div>
                      {picture && <div className="font-mono text-[10px] text-text-secondary">{picture}</div>}
                      {writtenNote && (
                        <div className="text-[10px] text-yellow-400" data-testid="preset-written">
                          {writtenNote}
                        </div>
                      )}
                      {preset.maxDuration !== undefined && (
                        <div className="flex items-center gap-1 text-[10px] text-yellow-400">
                          <Clock className="h-3 w-3" aria-hidden /> Max {preset.maxDuration}s
                        </div>
                      )}
                    </button>
                  );
                })}
              </div>
            </div>
          </TabsContent>
          <TabsContent value="custom" className="min-h-0 flex-1 overflow-y-auto">
            <div className="grid grid-cols-2 gap-3">
              <Field label="Format">
                <Choice
                  label="Format"
                  value={custom.format}
                  onChange={(format) => setCustom((previous) => settingsForFormat(previous, format as ExportSettings['format'], capabilities))}
                  options={[['mp4', 'MP4'], ['webm', 'WebM'], ['mov', 'MOV']]}
                />
              </Field>
              <Field label="Codec">
                <Choice
                  label="Codec"
                  value={custom.codec}
                  onChange={(codec) => update({ codec: codec as ExportSettings['codec'] })}
                  options={codecChoices(custom, capabilities)}
                />
              </Field>
              <Field label="Resolution">
                <Choice
                  label="Resolution"
                  value={`${custom.width}x${custom.height}`}
                  onChange={(value) => {
                    const [width, height] = value.split('x').map(Number);
                    update({ width: width!, height: height! });
                  }}
                  options={[
                    ...RESOLUTION_CHOICES.map((choice): [string, string] => [`${choice.width}x${choice.height}`, choice.label]),
                    ...(RESOLUTION_CHOICES.some((choice) => choice.width === custom.width && choice.height === custom.height)
                      ? []
                      : [[`${custom.width}x${custom.height}`, `${custom.width}x${custom.height}`] as [string, string]]),
                  ]}
                />
              </Field>
              <Field label="Frame Rate">
                <Choice label="Frame Rate" value={String(custom.frameRate)} onChange={(rate) => update({ frameRate: Number(rate) })} options={[24, 25, 30, 50, 60].map((rate) => [String(rate), `${rate} fps`])} />
              </Field>
              <Field label="Bitrate (kbps)">
                <Input
                  type="number"
                  min={1000}
                  max={150000}
                  step={1000}
                  value={custom.bitrate > 0 ? custom.bitrate : ''}
                  placeholder="From Quality"
                  aria-label="Bitrate (kbps)"
                  onChange={(event) => update({ bitrate: Number(event.target.value) || 0 })}
                />
              </Field>
              <Field label="Quality">
                <div className="flex items-center gap-2 text-[10px] text-text-muted">
                  Smaller
                  <Slider min={50} max={100} step={1} value={[custom.quality]} disabled={custom.bitrate > 0} onValueChange={([quality]) => update({ quality: quality! })} aria-label="Quality" />
                  Better
                  <span className="w-9 text-right font-mono text-text-secondary">{custom.quality}%</span>
                </div>
                <p className="text-[10px] text-text-muted" data-testid="export-quality-note">
                  {custom.bitrate > 0 ? 'The bit rate decides the size; clear it to export by Quality.' : `Quality sets the bit rate: ${plan?.settings.bitrate ?? 0} kbps.`}
                </p>
              </Field>
              <div className="col-span-2 flex flex-col gap-2 rounded-md border border-border p-2">
                <Label className="text-xs">Audio Settings</Label>
                <div className="grid grid-cols-3 gap-2">
                  <Choice label="Audio format" value={custom.audioSettings.format} onChange={(format) => updateAudio({ format: format as ExportSettings['audioSettings']['format'] })} options={audioChoices(custom.format, capabilities, custom.codec)} />
                  <Choice label="Sample rate" value={String(custom.audioSettings.sampleRate)} onChange={(rate) => updateAudio({ sampleRate: Number(rate) })} options={[['44100', '44.1 kHz'], ['48000', '48 kHz'], ['96000', '96 kHz']]} />
                  <Choice label="Audio bit rate" value={String(custom.audioSettings.bitrate)} onChange={(rate) => updateAudio({ bitrate: Number(rate) })} options={[128, 192, 256, 320].map((rate) => [String(rate), `${rate} kbps`])} />
                </div>
                {custom.format === 'webm' && (
                  <p className="text-[10px] text-text-muted" data-testid="export-audio-note">
                    WebM carries Opus sound only.
                  </p>
                )}
              </div>
              <div className="col-span-2 flex flex-col gap-2">
                <label className="flex items-center gap-2 text-xs">
                  <Switch checked={upscaling.enabled} onCheckedChange={(enabled) => update({ upscaling: { ...upscaling, enabled } })} aria-label="Enhance Quality (Upscaling)" />
                  Enhance Quality (Upscaling)
                </label>
                {upscaling.enabled && (
                  <div className="flex flex-col gap-2 rounded-md border border-border p-2 text-xs">
                    <div className="flex items-center gap-2">
                      Quality Mode
                      {(['fast', 'balanced', 'quality'] as const).map((quality) => (
                        <Button key={quality} size="sm" variant={upscaling.quality === quality ? 'default' : 'ghost'} onClick={() => update({ upscaling: { ...upscaling, quality } })}>
                          {quality[0]!.toUpperCase() + quality.slice(1)}
                        </Button>
                      ))}
                    </div>
                    <div className="flex items-center gap-2 text-[10px] text-text-muted">
                      Sharpening None
                      <Slider min={0} max={100} step={1} value={[Math.round(upscaling.sharpening * 100)]} onValueChange={([value]) => update({ upscaling: { ...upscaling, sharpening: value! / 100 } })} aria-label="Sharpening" />
                      Max <span className="font-mono text-text-secondary">{Math.round(upscaling.sharpening * 100)}%</span>
                    </div>
                    <p className="text-[10px] text-text-muted">Enhance quality when exporting to higher resolutions than source. Uses edge-directed interpolation for sharper details.</p>
                  </div>
                )}
              </div>
            </div>
          </TabsContent>
        </Tabs>
        {profile && (
          <div className="rounded-md border border-border p-2 text-xs" data-testid="export-device-bar">
            <div className="flex items-center gap-3">
              <button type="button" className="flex items-center gap-1 text-text-secondary" onClick={() => setDetailsOpen((open) => !open)}>
                <span data-testid="export-device-summary">{[formatDeviceSummary(profile), encoderText].filter(Boolean).join(' · ')}</span> {detailsOpen ? <ChevronUp className="h-3 w-3" /> : <ChevronDown className="h-3 w-3" />}
              </button>
              {estimate && (
                <span className="flex items-center gap-1" data-testid="export-estimate" data-confidence={estimate.confidence}>
                  {estimate.confidence === 'measured' ? (
                    <Check className="h-3 w-3 text-green-400" aria-label="Measured on this machine" data-icon="measured" />
                  ) : (
                    <AlertCircle className="h-3 w-3 text-yellow-400" aria-label="Estimated from the device type" data-icon="estimated" />
                  )}
                  Est. time: {estimate.formatted}
                </span>
              )}
              {shouldRecommendBenchmark(profile) && !benchmarking && (
                <Button size="sm" variant="ghost" onClick={() => void startBenchmark()} data-testid="export-benchmark">
                  Get accurate estimate
                </Button>
              )}
              {benchmarking && benchmarkProgress && (
                <span className="flex items-center gap-1">
                  <span className="h-1 w-16 overflow-hidden rounded bg-background-tertiary">
                    <span className="block h-full bg-primary" style={{ width: `${benchmarkProgress.progress * 100}%` }} />
                  </span>
                  Testing...
                </span>
              )}
            </div>
            {detailsOpen && (
              <div className="mt-2 grid grid-cols-3 gap-2 text-[10px]">
                <div>
                  <div className="text-text-muted">CPU</div>
                  {profile.cpu.cores} cores
                </div>
                <div title={knownRendererName(profile)}>
                  <div className="text-text-muted">GPU</div>
                  {knownRendererName(profile) === 'Unknown' ? 'Unknown' : rendererDetailName(knownRendererName(profile))}
                  {/* The export always asks its encoder for software encoding. */}
                  <div className="text-text-muted">Export: software encoder</div>
                </div>
                <div>
                  <div className="text-text-muted">Codecs</div>
                  <div className="flex gap-1">
                    {recommendations.slice(0, 3).map((entry) => (
                      <span key={entry.codec} className={mergeClassNames('rounded px-1 font-mono', CHIP_COLOURS[entry.speedRating])}>
                        {entry.codec.toUpperCase()}
                      </span>
                    ))}
                  </div>
                </div>
              </div>
            )}
          </div>
        )}
        <div className="flex items-center gap-3 text-xs">
          {duration > 0 && (
            <span className="text-text-muted" data-testid="export-size">
              {formatClock(duration)} · ~{formatSize(estimatedBytes(tab, selected, custom, duration, profile))}
            </span>
          )}
          {(written.length > 0 || audioPresetNote) && (
            <ul className="max-w-md text-[10px] text-yellow-400" data-testid="export-written">
              {audioPresetNote && <li>{audioPresetNote}</li>}
              {written.map((change) => (
                <li key={change.field + change.text}>{change.text}</li>
              ))}
            </ul>
          )}
          <div className="flex-1" />
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={tab === 'presets' && !selected}
            onClick={() => {
              onExport(settings);
              onClose();
            }}
          >
            Start Export
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
