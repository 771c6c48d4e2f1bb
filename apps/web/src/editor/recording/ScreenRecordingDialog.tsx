/**
 * Screen recording as the user meets it: the settings dialog, the full-window 3-2-1 countdown and
 * the floating controls while recording. Everything lives in the recording store.
 */
import { useEffect, useRef, useState } from 'react';
import { Circle, Loader2, Mic, MicOff, Minimize2, Pause, Play, Square, Volume2, VolumeX, X } from 'lucide-react';
import { Button, Dialog, DialogContent, DialogTitle, Switch, mergeClassNames } from '@/ui';
import { getCaptureSupport, ScreenRecorder, type RecordingResolution } from '@/engines/recording/screen-recorder';
import { formatRecordingTime, useRecordingStore } from '@/state/recording-store';

const SCREEN_RESOLUTIONS: { value: RecordingResolution; label: string; description: string }[] = [
  { value: '720p', label: '720p HD', description: '1280×720 - Smaller files' },
  { value: '1080p', label: '1080p Full HD', description: '1920×1080 - Recommended' },
  { value: '1440p', label: '1440p QHD', description: '2560×1440 - High quality' },
  { value: '4k', label: '4K Ultra HD', description: '3840×2160 - Maximum quality' },
];
const WEBCAM_RESOLUTIONS: RecordingResolution[] = ['480p', '720p', '1080p'];
const selectClass = 'h-8 w-full rounded border border-border bg-background px-2 text-xs disabled:opacity-50';

export interface ScreenRecordingDialogProps {
  isOpen: boolean;
  onClose(): void;
  onRecordingComplete(screenBlob: Blob, webcamBlob?: Blob): void;
}

export function RecordingCountdown() {
  const [count, setCount] = useState(3);
  useEffect(() => {
    if (count <= 0) return;
    const timer = setTimeout(() => setCount(count - 1), 1000);
    return () => clearTimeout(timer);
  }, [count]);
  return (
    <div className="fixed inset-0 z-[300] flex items-center justify-center bg-black/70" data-testid="recording-countdown">
      {count > 0 ? (
        <span key={count} className="text-[180px] font-bold text-white" style={{ animation: 'vexmoor-countdown 1s ease-out', textShadow: '0 0 60px rgba(239, 68, 68, 0.8), 0 0 100px rgba(239, 68, 68, 0.4)' }}>
          {count}
        </span>
      ) : (
        <div className="flex animate-in fade-in slide-in-from-bottom-5 items-center gap-3 text-2xl text-white duration-500">
          <span className="h-4 w-4 animate-pulse rounded-full bg-red-500" /> Recording...
        </div>
      )}
    </div>
  );
}

export interface RecordingControlsProps {
  onStop(): void;
  onPause(): void;
  onResume(): void;
  onCancel(): void;
}

export function RecordingControls({ onStop, onPause, onResume, onCancel }: RecordingControlsProps) {
  const { status, duration, isControlsMinimized, minimizeControls, expandControls, unavailable } = useRecordingStore();
  const paused = status === 'paused';
  const time = formatRecordingTime(duration);
  if (isControlsMinimized) {
    return (
      <button type="button" onClick={expandControls} className="fixed bottom-6 right-6 z-[300] flex items-center gap-2 rounded-full bg-red-600 px-3 py-1.5 text-xs font-semibold text-white shadow-lg" data-testid="recording-pill">
        <span className="h-2 w-2 animate-pulse rounded-full bg-white" /> {time}
      </button>
    );
  }
  const icon = 'flex h-8 w-8 items-center justify-center rounded hover:bg-white/10';
  return (
    <div className="fixed bottom-6 left-1/2 z-[300] flex -translate-x-1/2 items-center gap-2 rounded-full border border-border bg-background-secondary px-4 py-2 shadow-xl" data-testid="recording-controls">
      <span className={mergeClassNames('h-2.5 w-2.5 rounded-full', paused ? 'bg-yellow-500' : 'animate-pulse bg-red-500')} />
      <span className="font-mono text-sm font-bold" data-testid="recording-time">{time}</span>
      {unavailable.length > 0 && <span className="max-w-64 truncate text-[11px] text-yellow-300" title={unavailable.join(', ')} data-testid="recording-unavailable">{`Without ${unavailable.join(', ')}`}</span>}
      <span className="h-5 w-px bg-border" />
      {paused ? (
        <button type="button" title="Resume recording" aria-label="Resume recording" className={icon} onClick={onResume}>
          <Play size={14} />
        </button>
      ) : (
        <button type="button" title="Pause recording" aria-label="Pause recording" className={icon} onClick={onPause}>
          <Pause size={14} />
        </button>
      )}
      <button type="button" title="Stop recording" aria-label="Stop recording" className={mergeClassNames(icon, 'bg-red-600 text-white')} onClick={onStop}>
        <Square size={12} fill="currentColor" />
      </button>
      <button type="button" title="Cancel recording" aria-label="Cancel recording" className={icon} onClick={onCancel}>
        <X size={14} />
      </button>
      <span className="h-5 w-px bg-border" />
      <button type="button" title="Minimize controls" aria-label="Minimize controls" className={icon} onClick={minimizeControls}>
        <Minimize2 size={14} />
      </button>
    </div>
  );
}

function WebcamPreview({ stream }: { stream: MediaStream }) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    if (video.current) video.current.srcObject = stream;
  }, [stream]);
  return <video ref={video} muted playsInline autoPlay className="h-24 w-32 rounded bg-black object-cover" data-testid="webcam-preview" />;
}

export function ScreenRecordingDialog({ isOpen, onClose, onRecordingComplete }: ScreenRecordingDialogProps) {
  const recording = useRecordingStore();
  const { status, options, error, webcamStream, unclaimedResult } = recording;
  const [support] = useState(getCaptureSupport);
  const supported = ScreenRecorder.isSupported();
  const features = ScreenRecorder.getSupportedFeatures();

  useEffect(() => {
    if (!isOpen && (status === 'idle' || status === 'error')) useRecordingStore.getState().reset();
  }, [isOpen, status]);

  // A recording that ended without the Stop button (the share was stopped from outside, or a recorder
  // failed) is imported like any other; after a failure the dialog stays to show the error.
  useEffect(() => {
    if (!unclaimedResult) return;
    const result = useRecordingStore.getState().claimResult();
    if (!result) return;
    onRecordingComplete(result.screenBlob, result.webcamBlob);
    if (useRecordingStore.getState().status !== 'error') onClose();
  }, [unclaimedResult, onRecordingComplete, onClose]);

  if (!isOpen) return null;

  const cancel = () => {
    useRecordingStore.getState().cancelRecording();
    onClose();
  };
  const start = async () => {
    if (await useRecordingStore.getState().requestPermissions()) await useRecordingStore.getState().startRecording();
  };
  const stop = async () => {
    const result = await useRecordingStore.getState().stopRecording();
    if (!result) return;
    onRecordingComplete(result.screenBlob, result.webcamBlob);
    onClose();
  };

  if (status === 'countdown') return <RecordingCountdown />;
  if (status === 'recording' || status === 'paused') {
    return <RecordingControls onStop={() => void stop()} onPause={recording.pauseRecording} onResume={recording.resumeRecording} onCancel={cancel} />;
  }

  const chosen = SCREEN_RESOLUTIONS.find((r) => r.value === options.video.resolution);
  const toggle = (on: boolean, disabled: boolean) =>
    mergeClassNames('flex flex-1 items-center justify-center gap-1.5 rounded border px-2 py-2 text-xs', on ? 'border-primary bg-primary/15 text-primary' : 'border-border', disabled && 'cursor-not-allowed opacity-40');
  return (
    <Dialog open onOpenChange={(open) => !open && cancel()}>
      <DialogContent className="max-w-md text-xs" data-testid="screen-recording-dialog">
        <DialogTitle className="flex items-center gap-2 text-sm">
          <span className="h-2.5 w-2.5 animate-pulse rounded-full bg-red-500" /> Screen Recording
        </DialogTitle>
        {!supported && (
          <div className="rounded border border-red-500/40 bg-red-500/10 p-2 text-red-300" data-testid="recording-unsupported">
            <div className="font-semibold">Screen recording not supported</div>
            <div>{`This window cannot record the screen: it offers no ${support.missing.join(', no ')}.`}</div>
          </div>
        )}
        {error && (
          <div className="rounded border border-red-500/40 bg-red-500/10 p-2 text-red-300" data-testid="recording-error">
            <div className="font-semibold">Recording Error</div>
            <div>{error}</div>
          </div>
        )}
        <div className="space-y-2">
          <div className="font-semibold">Video Settings</div>
          <label className="block">
            Resolution
            <select className={selectClass} disabled={!supported} value={options.video.resolution} onChange={(e) => recording.setVideoOption('resolution', e.target.value as RecordingResolution)}>
              {SCREEN_RESOLUTIONS.map((r) => (
                <option key={r.value} value={r.value}>
                  {r.label}
                </option>
              ))}
            </select>
            <span className="text-text-muted">{chosen?.description}</span>
          </label>
          <label className="block">
            Frame Rate
            <select className={selectClass} disabled={!supported} value={options.video.frameRate} onChange={(e) => recording.setVideoOption('frameRate', Number(e.target.value))}>
              <option value={30}>30 fps</option>
              <option value={60}>60 fps</option>
            </select>
          </label>
        </div>
        <div className="space-y-2">
          <div className="font-semibold">Audio Settings</div>
          <div className="flex gap-2">
            <button type="button" aria-pressed={options.audio.systemAudio} disabled={!supported || !features.systemAudio} className={toggle(options.audio.systemAudio, !supported || !features.systemAudio)} onClick={() => recording.setAudioOption('systemAudio', !options.audio.systemAudio)}>
              {options.audio.systemAudio ? <Volume2 size={14} /> : <VolumeX size={14} />} System Audio
            </button>
            <button type="button" aria-pressed={options.audio.microphone} disabled={!supported} className={toggle(options.audio.microphone, !supported)} onClick={() => recording.setAudioOption('microphone', !options.audio.microphone)}>
              {options.audio.microphone ? <Mic size={14} /> : <MicOff size={14} />} Microphone
            </button>
          </div>
          {!features.systemAudio && <p className="text-text-muted">System audio capture is only available in Chrome and Edge browsers.</p>}
        </div>
        <div className="space-y-2">
          <div className="flex items-center justify-between">
            <span className="font-semibold">Webcam Recording</span>
            <Switch aria-label="Webcam Recording" checked={options.webcam.enabled} disabled={!supported || !features.webcam} onCheckedChange={(on) => recording.setWebcamOption('enabled', on)} />
          </div>
          {options.webcam.enabled && (
            <div className="flex items-start gap-2">
              <label className="block flex-1">
                Webcam Resolution
                <select className={selectClass} value={options.webcam.resolution} onChange={(e) => recording.setWebcamOption('resolution', e.target.value as RecordingResolution)}>
                  {WEBCAM_RESOLUTIONS.map((r) => (
                    <option key={r} value={r}>
                      {r}
                    </option>
                  ))}
                </select>
              </label>
              {webcamStream && <WebcamPreview stream={webcamStream} />}
            </div>
          )}
          <p className="text-text-muted">Webcam will be recorded as a separate file, giving you full control in the editor.</p>
        </div>
        <div className="flex items-center justify-between gap-2 border-t border-border pt-3">
          <span className="text-text-muted">Recording will start after a 3-second countdown</span>
          <div className="flex gap-2">
            <Button variant="outline" size="sm" onClick={cancel}>
              Cancel
            </Button>
            <Button size="sm" className="bg-red-600 hover:bg-red-700" disabled={!supported || status === 'requesting'} onClick={() => void start()}>
              {status === 'requesting' ? (
                <>
                  <Loader2 size={12} className="animate-spin" /> Requesting Access...
                </>
              ) : (
                <>
                  <Circle size={12} fill="currentColor" /> Start Recording
                </>
              )}
            </Button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
