/**
 * The project switcher in the top bar: the project's name (renamed in place), a new project, and
 * other projects reopened from their newest autosave. Before the current project is replaced, its
 * autosave is forced and awaited, so edits made since the last autosave are kept.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, ChevronDown, FilePlus, FolderOpen, Pencil } from 'lucide-react';
import { Input, mergeClassNames, useOutsideMouseDown } from '@/ui';
import { useShallow } from 'zustand/react/shallow';
import { useProjectStore } from '@/state/project-store';
import { autoSaveService } from '@/project/storage/auto-save';
import { ageText, newestSavePerProject, renamedTo, type SavedProjectRow } from './history-logic';

/** Saves the current project and waits for it, then runs the replacement. */
export async function replaceCurrentProject(forceSave: () => Promise<void>, replace: () => Promise<unknown> | unknown): Promise<void> {
  await forceSave();
  await replace();
}

export function ProjectSwitcher() {
  // What it shows of the project, compared field by field: an edit of the timeline leaves it be.
  const project = useProjectStore(
    useShallow((state) => ({ id: state.project.id, name: state.project.name, settings: state.project.settings })),
  );
  const renameProject = useProjectStore((state) => state.renameProject);
  const createNewProject = useProjectStore((state) => state.createNewProject);
  const recoverFromAutoSave = useProjectStore((state) => state.recoverFromAutoSave);
  const forceSave = useProjectStore((state) => state.forceSave);
  const [open, setOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [text, setText] = useState(project.name);
  const [saves, setSaves] = useState<SavedProjectRow[]>([]);
  const [busy, setBusy] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => setText(project.name), [project.name]);

  const close = useCallback(() => {
    setOpen(false);
    setRenaming(false);
  }, []);
  useOutsideMouseDown(root, open, close);

  useEffect(() => {
    if (!open) return;
    let current = true;
    void (async () => {
      try {
        await autoSaveService.initialize();
        const all = await autoSaveService.checkForRecovery();
        if (current) setSaves(newestSavePerProject(all));
      } catch (error) {
        console.warn('[ProjectSwitcher] Failed to load saved projects:', error);
      }
    })();
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    if (renaming) field.current?.select();
  }, [renaming]);

  const finishRename = () => {
    const name = renamedTo(text, project.name);
    if (name) void renameProject(name);
    else setText(project.name);
    setRenaming(false);
  };

  const switchTo = async (replace: () => Promise<unknown> | unknown) => {
    setBusy(true);
    try {
      await replaceCurrentProject(forceSave, replace);
      setOpen(false);
    } catch (error) {
      console.error('[ProjectSwitcher] Failed to switch project:', error);
    } finally {
      setBusy(false);
    }
  };

  const others = saves.filter((save) => save.projectId !== project.id);
  const now = Date.now();
  const { width, height, frameRate } = project.settings;

  return (
    <div ref={root} className="relative">
      <button type="button" className="flex items-center gap-1 rounded px-2 py-1 text-sm font-semibold hover:bg-background-tertiary" onClick={() => setOpen((value) => !value)} aria-expanded={open}>
        <span className="max-w-[200px] truncate" data-testid="editor-project-name">
          {project.name}
        </span>
        <span className="sr-only" data-testid="editor-project-format">
          {`${width}×${height} · ${frameRate} fps`}
        </span>
        <ChevronDown className={mergeClassNames('h-3.5 w-3.5 transition-transform', open && 'rotate-180')} aria-hidden />
      </button>
      {open && (
        <div className="absolute left-1/2 top-full z-50 mt-1 w-72 -translate-x-1/2 rounded-md border border-border bg-background-secondary p-2 text-xs shadow-lg" data-testid="project-switcher">
          <div className="px-1 pb-1 text-[10px] uppercase text-text-muted">Current Project</div>
          <div className="group flex items-center gap-1 rounded px-1 py-1">
            {renaming ? (
              <>
                <Input
                  ref={field}
                  value={text}
                  onChange={(event) => setText(event.target.value)}
                  onBlur={finishRename}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') finishRename();
                    if (event.key === 'Escape') {
                      setText(project.name);
                      setRenaming(false);
                    }
                  }}
                  className="h-7 text-xs"
                  aria-label="Project name"
                />
                <button type="button" aria-label="Confirm name" onMouseDown={(event) => event.preventDefault()} onClick={finishRename}>
                  <Check className="h-3.5 w-3.5" />
                </button>
              </>
            ) : (
              <>
                <span className="flex-1 truncate font-medium">{project.name}</span>
                <button type="button" aria-label="Rename project" title="Rename project" className="invisible group-hover:visible" onClick={() => setRenaming(true)}>
                  <Pencil className="h-3 w-3" />
                </button>
              </>
            )}
          </div>
          <button type="button" disabled={busy} className="flex w-full items-center gap-2 rounded px-1 py-1.5 text-left hover:bg-background-tertiary disabled:opacity-50" onClick={() => void switchTo(() => createNewProject())}>
            <FilePlus className="h-3.5 w-3.5" aria-hidden />
            <span>
              <span className="block font-medium">New Project</span>
              <span className="block text-[10px] text-text-muted">Start fresh with a new canvas</span>
            </span>
          </button>
          {others.length > 0 && (
            <>
              <div className="mt-1 px-1 pb-1 text-[10px] uppercase text-text-muted">Recent Projects</div>
              {others.map((save) => (
                <button
                  key={save.id}
                  type="button"
                  disabled={busy}
                  className="flex w-full items-center gap-2 rounded px-1 py-1 text-left hover:bg-background-tertiary disabled:opacity-50"
                  onClick={() =>
                    void switchTo(async () => {
                      if (!(await recoverFromAutoSave(save.id))) throw new Error(`No autosave ${save.id}`);
                    })
                  }
                >
                  <FolderOpen className="h-3.5 w-3.5" aria-hidden />
                  <span className="flex-1 truncate">{save.projectName}</span>
                  <span className="text-text-muted">{ageText(save.timestamp, now)}</span>
                </button>
              ))}
            </>
          )}
        </div>
      )}
    </div>
  );
}
