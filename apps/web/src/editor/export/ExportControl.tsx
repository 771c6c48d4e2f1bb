/**
 * The export control at the right end of the top bar: the Export button with its quick exports and
 * estimates and the subtitle (SRT) export, the progress button (a click cancels) while an export
 * runs, "Saved!" for 2 s after one, what the last export left out (until dismissed), and the error
 * box of the last failure.
 */
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { AlertTriangle, Download, Loader2, X } from 'lucide-react';
import { Button, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger, mergeClassNames } from '@/ui';
import { getExportEngine } from '@/engines/export/export-engine';
import { getDeviceProfile, type DeviceProfile } from '@/engines/export/device-profile';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { getEncoderCapabilities, type EncoderCapabilities } from '@/engines/export/capabilities';
import { ExportRunner, quickExportEstimates, quickExportNotes, quickExportOptions } from './export-runner';
import { encodeM4a } from './m4a-audio';
import { createSaveTarget } from './save-target';
import { exportSubtitlesWithNotice } from './srt-export';
import { track } from './usage-events';

/** One runner per mounted top bar; its status lives as long as the editor. */
export function useExportRunner(): ExportRunner {
  const runner = useMemo(
    () =>
      new ExportRunner({
        getEngine: getExportEngine,
        getProject: () => useProjectStore.getState().project,
        createSaveTarget,
        getCapabilities: () => getEncoderCapabilities().catch(() => null),
        encodeM4a,
        mirror: (state) => useUIStore.getState().setExportState(state),
        track,
      }),
    [],
  );
  useEffect(() => () => runner.dispose(), [runner]);
  return runner;
}

export function ExportControl({ runner, onCustomExport }: { runner: ExportRunner; onCustomExport(): void }) {
  const status = useSyncExternalStore(
    (listener) => runner.subscribe(listener),
    () => runner.getStatus(),
  );
  // While a save dialog is open the button waits for its answer (a second export cannot start).
  const choosing = useSyncExternalStore(
    (listener) => runner.subscribe(listener),
    () => runner.isChoosingTarget(),
  );
  const settings = useProjectStore((state) => state.project.settings);
  const duration = useProjectStore((state) => state.project.timeline.duration);
  const [menuOpen, setMenuOpen] = useState(false);
  const [profile, setProfile] = useState<DeviceProfile | null>(null);
  // Asked once when the control is made, so that the menu shows what each entry writes when it opens.
  const [capabilities, setCapabilities] = useState<EncoderCapabilities | null>(null);
  useEffect(() => {
    let current = true;
    void getEncoderCapabilities().then(
      (found) => current && setCapabilities(found),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);

  // Read each time the menu opens: an export finished since then has measured this machine anew.
  useEffect(() => {
    if (!menuOpen) return;
    let current = true;
    void getDeviceProfile().then((found) => current && setProfile(found));
    return () => {
      current = false;
    };
  }, [menuOpen]);

  const estimates = useMemo(() => quickExportEstimates(profile, { settings }, duration ?? 0), [profile, settings, duration]);
  const options = quickExportOptions(settings.width, settings.height);
  const notes = useMemo(() => quickExportNotes(capabilities, { settings }), [capabilities, settings]);

  return (
    <div className="flex items-center gap-2" data-testid="export-control">
      {status.error && (
        <div role="alert" className="flex max-w-xs items-start gap-1 rounded border border-destructive/50 bg-destructive/10 px-2 py-1 text-xs text-destructive" data-testid="export-error">
          {/* A long message is read whole by opening its details. */}
          <details className="min-w-0 flex-1" data-testid="export-error-details">
            <summary className="cursor-pointer truncate">{status.error}</summary>
            <p className="mt-1 max-h-40 select-text overflow-y-auto whitespace-pre-wrap break-words">{status.error}</p>
          </details>
          <button type="button" aria-label="Dismiss error" onClick={() => runner.dismissError()}>
            <X className="h-3 w-3" />
          </button>
        </div>
      )}
      {status.notices.length > 0 && !status.isExporting && (
        <div role="status" className="flex max-w-xs items-start gap-1 rounded border border-yellow-500/50 bg-yellow-500/10 px-2 py-1 text-xs text-yellow-300" data-testid="export-notice">
          <AlertTriangle className="mt-0.5 h-3 w-3 shrink-0" aria-hidden />
          <details className="min-w-0 flex-1">
            <summary className="cursor-pointer truncate">{status.notices[0]}</summary>
            <ul className="mt-1 max-h-40 select-text list-disc overflow-y-auto whitespace-pre-wrap break-words pl-3">
              {status.notices.map((notice) => (
                <li key={notice}>{notice}</li>
              ))}
            </ul>
          </details>
          <button type="button" aria-label="Dismiss notice" onClick={() => runner.dismissNotices()}>
            <X className="h-3 w-3" />
          </button>
        </div>
      )}
      {status.isExporting ? (
        <Button size="sm" variant="secondary" onClick={() => runner.cancel()} title="Cancel export" data-testid="export-progress">
          <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
          {Math.round(status.progress)}% {status.phase}
        </Button>
      ) : status.complete ? (
        <span className="px-2 text-xs text-green-400" data-testid="export-saved">
          {status.phase}
        </span>
      ) : (
        <DropdownMenu
          open={menuOpen}
          onOpenChange={setMenuOpen}
        >
          <DropdownMenuTrigger asChild>
            <Button size="sm" data-testid="export-button" disabled={choosing} aria-busy={choosing || undefined}>
              <Download className="h-3.5 w-3.5" aria-hidden /> Export
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="w-72 text-xs">
            {options.map((option, index) => (
              <div key={option.key}>
                <DropdownMenuItem
                  onSelect={() => void runner.quickExport(option.key)}
                  className={mergeClassNames('flex flex-col items-start gap-0.5', index === 0 && 'bg-primary/10')}
                  data-quick-export={option.key}
                >
                  <span className="flex w-full items-center gap-2 font-medium">
                    {option.label}
                    {option.badge && <span className="rounded bg-primary/30 px-1 text-[10px]">{option.badge}</span>}
                  </span>
                  <span className="text-[10px] text-text-muted">{option.description}</span>
                  {notes[option.key] && (
                    <span className="text-[10px] text-yellow-400" data-testid="quick-export-written">
                      {notes[option.key]}
                    </span>
                  )}
                  {/* The line is there while the estimate is still being read, so the entries do not move under the pointer. */}
                  {(estimates[option.key] || (option.key !== 'wav' && (duration ?? 0) > 0)) && (
                    <span className={mergeClassNames('text-[10px] text-text-secondary', !estimates[option.key] && 'invisible')} aria-hidden={estimates[option.key] ? undefined : true} data-testid="quick-export-estimate">
                      {estimates[option.key] ?? '\u00a0'}
                    </span>
                  )}
                </DropdownMenuItem>
                {index === 0 && <DropdownMenuSeparator />}
              </div>
            ))}
            <DropdownMenuSeparator />
            <DropdownMenuItem onSelect={onCustomExport} className="flex flex-col items-start gap-0.5" data-quick-export="custom">
              <span className="font-medium">Custom export…</span>
              <span className="text-[10px] text-text-muted">Full settings with AI upscaling</span>
            </DropdownMenuItem>
            <DropdownMenuItem onSelect={() => void exportSubtitlesWithNotice()} className="flex flex-col items-start gap-0.5" data-quick-export="srt">
              <span className="font-medium">Subtitles (SRT)</span>
              <span className="text-[10px] text-text-muted">The timeline&apos;s captions and subtitles</span>
            </DropdownMenuItem>
            <div className="border-t border-border px-2 py-1 text-[10px] text-text-muted">
              {`${settings.width}×${settings.height} • ${settings.frameRate}fps`}
            </div>
          </DropdownMenuContent>
        </DropdownMenu>
      )}
    </div>
  );
}
