/**
 * The strip across the top of the editor: the application menu and the status line (autosave time,
 * or the export's progress), the editable project name with the project switcher, the tool buttons
 * (search, undo, redo, history, keyframe editor, audio mixer, project JSON), the more menu and the
 * export control. It hosts the Export dialog and the history sheet.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { Braces, Compass, History, KeyRound, Laptop, Menu, Moon, MoreHorizontal, Redo2, Search, Settings, SlidersHorizontal, Sparkles, Sun, Undo2, Video, X } from 'lucide-react';
import { Button, Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger, mergeClassNames, useOutsideMouseDown } from '@/ui';
import packageInfo from '../../../package.json';
import { navigateTo } from '@/state/hash-route';
import { useThemeStore } from '@/services/settings/theme-store';
import { useSettingsStore } from '@/services/settings/settings-store';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { command, commandHint, commandTitle, provideProjectFiles, runCommand, type CommandId } from '@/state/commands';
import { openProjectFromFile, saveProjectToFile } from './project-file';
import { useKeyBindings } from '../shortcuts/use-keyboard-shortcuts';
import { ExportControl, useExportRunner } from '../export/ExportControl';
import { ExportDialog } from '../export/ExportDialog';
import { HistoryPanel } from './HistoryPanel';
import { ProjectSwitcher } from './ProjectSwitcher';
import { renamedTo, timeOfDay } from './history-logic';
import { ScreenRecordingDialog } from '../recording/ScreenRecordingDialog';
import { SettingsDialog } from '../settings/SettingsDialog';
import { importRecording } from '../recording/import-recording';
import { motionGraphicsTour, onboardingTour } from '../tours/tour-model';

/** The status line's text: the export's percentage while one runs, else the autosave time. */
export function statusText(exportState: { isExporting: boolean; progress: number }, modifiedAt: number | undefined, now = Date.now()): string {
  if (exportState.isExporting) return `Exporting… ${Math.round(exportState.progress)}%`;
  return `Auto saved: ${timeOfDay(modifiedAt ?? now)}`;
}

function ToolButton({ title, onClick, active = false, disabled, children }: { title: string; onClick(): void; active?: boolean; disabled?: boolean; children: React.ReactNode }) {
  return (
    <Button size="icon" variant="ghost" title={title} aria-label={title} aria-pressed={active} disabled={disabled} onClick={onClick} className={mergeClassNames('h-7 w-7', active && 'bg-primary/20 text-text-primary')}>
      {children}
    </Button>
  );
}

/** A tool button of a command: enabled when it can run, which follows the project and its history. */
function CommandToolButton({ id, children }: { id: CommandId; children: React.ReactNode }) {
  useProjectStore((state) => state.project.modifiedAt);
  useKeyBindings();
  return (
    <ToolButton title={commandTitle(id)} disabled={!command(id).canRun()} onClick={() => runCommand(id)}>
      {children}
    </ToolButton>
  );
}

/** The status line: the export's progress while one runs, else the time of the last change. */
function EditorStatus() {
  const modifiedAt = useProjectStore((state) => state.project.modifiedAt);
  const exportState = useUIStore((state) => state.exportState);
  return (
    <span className="flex items-center gap-1.5 truncate text-xs text-text-muted" data-testid="editor-status">
      <span className="h-1.5 w-1.5 rounded-full bg-primary" aria-hidden />
      {statusText(exportState, modifiedAt)}
    </span>
  );
}

/** A command's row in the application menu: its label and, at the right, its keys. */
function menuKeys(id: CommandId) {
  const hint = commandHint(id);
  return hint ? <span className="ml-auto pl-3 text-text-muted">{hint}</span> : null;
}

/** What "About Vexmoor" shows: the editor's name and version, and where its work is kept. */
export const ABOUT_TEXT = `Vexmoor Editor ${packageInfo.version}. A video, audio and photo editor: your media stays where it lies, and your projects are saved as you work.`;

function AboutDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="max-w-sm bg-background-secondary" data-testid="about-dialog">
        <DialogHeader>
          <DialogTitle>About Vexmoor</DialogTitle>
          <DialogDescription>{ABOUT_TEXT}</DialogDescription>
        </DialogHeader>
      </DialogContent>
    </Dialog>
  );
}

function ApplicationMenu() {
  const [open, setOpen] = useState(false);
  const [about, setAbout] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsideMouseDown(root, open, close);
  useKeyBindings();
  const entry = (label: string, action?: () => void, muted = false, keys?: CommandId) => (
    <button
      type="button"
      role="menuitem"
      className={mergeClassNames('flex w-full items-center rounded px-2 py-1 text-left hover:bg-background-tertiary', muted && 'text-text-muted')}
      onClick={() => {
        setOpen(false);
        action?.();
      }}
    >
      {label}
      {keys && menuKeys(keys)}
    </button>
  );
  return (
    <div ref={root} className="relative">
      <Button size="icon" variant="ghost" title="Menu" aria-label="Menu" className="h-7 w-7" onClick={() => setOpen((value) => !value)}>
        <Menu className="h-4 w-4" />
      </Button>
      {open && (
        <div className="absolute left-0 top-full z-50 mt-1 w-56 rounded-md border border-border bg-background-secondary p-1 text-xs shadow-lg" role="menu">
          {entry('Open…', () => runCommand('file.open'), false, 'file.open')}
          {entry('Save', () => runCommand('file.save'), false, 'file.save')}
          {entry('Save As…', () => runCommand('file.saveAs'), false, 'file.saveAs')}
          <div className="my-1 h-px bg-border" />
          {entry('Settings', () => useSettingsStore.getState().openSettings())}
          {entry('Help & Tutorial', onboardingTour.restart)}
          <div className="my-1 h-px bg-border" />
          {entry('Download App', () => navigateTo('download'))}
          <div className="my-1 h-px bg-border" />
          {entry('About Vexmoor', () => setAbout(true), true)}
        </div>
      )}
      <AboutDialog open={about} onClose={() => setAbout(false)} />
    </div>
  );
}

function ProjectNameField() {
  const name = useProjectStore((state) => state.project.name);
  const renameProject = useProjectStore((state) => state.renameProject);
  const [text, setText] = useState(name);
  const escaped = useRef(false);
  useEffect(() => setText(name), [name]);
  const leave = () => {
    const next = escaped.current ? null : renamedTo(text, name);
    escaped.current = false;
    if (next) void renameProject(next);
    else setText(name);
  };
  return (
    <input
      aria-label="Project name"
      value={text}
      size={Math.max(text.length, 6)}
      onChange={(event) => setText(event.target.value)}
      onBlur={leave}
      onKeyDown={(event) => {
        if (event.key === 'Enter') event.currentTarget.blur();
        if (event.key === 'Escape') {
          escaped.current = true;
          event.currentTarget.blur();
        }
      }}
      className="rounded bg-transparent px-1 text-center text-sm font-semibold outline-none hover:bg-background-tertiary focus:bg-background-tertiary"
      data-testid="project-name-field"
    />
  );
}

const THEME_ICONS = { light: Sun, dark: Moon, auto: Laptop } as const;

export function EditorTopBar() {
  // Only what the bar itself shows of the project: the status line and the command buttons follow
  // the project's every change on their own, so an edit draws them and not the whole bar.
  const duration = useProjectStore((state) => state.project.timeline.duration ?? 0);
  const projectWidth = useProjectStore((state) => state.project.settings.width ?? 1920);
  const projectHeight = useProjectStore((state) => state.project.settings.height ?? 1080);
  useKeyBindings();
  const openModal = useUIStore((state) => state.openModal);
  const keyframeEditorOpen = useUIStore((state) => state.keyframeEditorOpen);
  const toggleKeyframeEditor = useUIStore((state) => state.toggleKeyframeEditor);
  const mixerVisible = useUIStore((state) => state.panels.audioMixer?.visible ?? false);
  const togglePanel = useUIStore((state) => state.togglePanel);
  const themeMode = useThemeStore((state) => state.mode);
  const toggleTheme = useThemeStore((state) => state.toggleTheme);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [recorderOpen, setRecorderOpen] = useState(false);
  const closeRecorder = useCallback(() => setRecorderOpen(false), []);
  const runner = useExportRunner();
  // Save, Save As and Open act while the editor's bar is there.
  useEffect(() => provideProjectFiles({ save: (asNew) => void saveProjectToFile(asNew), open: () => void openProjectFromFile() }), []);
  const ThemeIcon = THEME_ICONS[themeMode] ?? Moon;

  return (
    <>
      <header className="grid h-11 shrink-0 grid-cols-[1fr_auto_1fr] items-center gap-3 border-b border-border px-2" data-testid="editor-top-bar" data-tour="toolbar">
        <div className="flex min-w-0 items-center gap-2">
          <ApplicationMenu />
          <EditorStatus />
        </div>
        <div className="flex items-center gap-1">
          <ProjectNameField />
          <ProjectSwitcher />
        </div>
        <div className="flex items-center justify-end gap-0.5">
          <CommandToolButton id="tools.search">
            <Search className="h-3.5 w-3.5" />
          </CommandToolButton>
          <CommandToolButton id="editing.undo">
            <Undo2 className="h-3.5 w-3.5" />
          </CommandToolButton>
          <CommandToolButton id="editing.redo">
            <Redo2 className="h-3.5 w-3.5" />
          </CommandToolButton>
          <div className="mx-1 h-5 w-px bg-border" />
          <ToolButton title="Action history" active={historyOpen} onClick={() => setHistoryOpen((open) => !open)}>
            <History className="h-3.5 w-3.5" />
          </ToolButton>
          <ToolButton title="Keyframe editor" active={keyframeEditorOpen} onClick={toggleKeyframeEditor}>
            <KeyRound className="h-3.5 w-3.5" />
          </ToolButton>
          <ToolButton title="Audio mixer" active={mixerVisible} onClick={() => togglePanel('audioMixer')}>
            <SlidersHorizontal className="h-3.5 w-3.5" />
          </ToolButton>
          <ToolButton title="Project JSON / Comments" onClick={() => openModal('scriptView')}>
            <Braces className="h-3.5 w-3.5" />
          </ToolButton>
          <div className="mx-1 h-5 w-px bg-border" />
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button size="icon" variant="ghost" className="h-7 w-7" aria-label="More">
                <MoreHorizontal className="h-3.5 w-3.5" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" className="w-56 text-xs">
              <DropdownMenuItem onSelect={toggleTheme}>
                <ThemeIcon className="mr-2 h-3.5 w-3.5" aria-hidden /> Theme: {themeMode}
              </DropdownMenuItem>
              <DropdownMenuItem onSelect={() => useSettingsStore.getState().openSettings()}>
                <Settings className="mr-2 h-3.5 w-3.5" aria-hidden /> Settings &amp; API keys
              </DropdownMenuItem>
              <DropdownMenuItem onSelect={() => setRecorderOpen(true)}>
                <Video className="mr-2 h-3.5 w-3.5" aria-hidden /> Screen recorder
              </DropdownMenuItem>
              <DropdownMenuSeparator />
              <DropdownMenuItem onSelect={onboardingTour.restart}>
                <Compass className="mr-2 h-3.5 w-3.5" aria-hidden /> Editor tour
              </DropdownMenuItem>
              <DropdownMenuItem onSelect={motionGraphicsTour.restart}>
                <Sparkles className="mr-2 h-3.5 w-3.5" aria-hidden /> Animation &amp; effects tour
              </DropdownMenuItem>
              <DropdownMenuSeparator />
              <div className="px-2 py-1 text-text-muted">Help &amp; shortcuts (press {commandHint('view.showShortcuts')})</div>
              <div className="px-2 py-1 text-text-muted">Project JSON</div>
              <div className="px-2 py-1 text-text-muted">{commandHint('tools.search')} to search</div>
            </DropdownMenuContent>
          </DropdownMenu>
          <ExportControl runner={runner} onCustomExport={() => setDialogOpen(true)} />
        </div>
      </header>
      <SettingsDialog />
      <ScreenRecordingDialog isOpen={recorderOpen} onClose={closeRecorder} onRecordingComplete={importRecording} />
      {historyOpen && (
        <>
          <div className="fixed inset-0 top-11 z-40 bg-black/30" onClick={() => setHistoryOpen(false)} data-testid="history-backdrop" />
          <aside className="fixed bottom-0 right-0 top-11 z-50 flex w-80 flex-col border-l border-border bg-background-secondary">
            <div className="flex items-center justify-between border-b border-border px-3 py-2 text-xs font-semibold">
              Action history
              <button type="button" aria-label="Close action history" onClick={() => setHistoryOpen(false)}>
                <X className="h-3.5 w-3.5" />
              </button>
            </div>
            <div className="min-h-0 flex-1">
              <HistoryPanel />
            </div>
          </aside>
        </>
      )}
      <ExportDialog
        isOpen={dialogOpen}
        onClose={() => setDialogOpen(false)}
        onExport={(settings) => {
          setDialogOpen(false);
          void runner.customExport(settings);
        }}
        duration={duration}
        projectWidth={projectWidth}
        projectHeight={projectHeight}
      />
    </>
  );
}
