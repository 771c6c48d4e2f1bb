/// <reference types="react-syntax-highlighter" />
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import SyntaxHighlighter from 'react-syntax-highlighter/dist/esm/light';
import json from 'react-syntax-highlighter/dist/esm/languages/hljs/json';
import vs2015 from 'react-syntax-highlighter/dist/esm/styles/hljs/vs2015';
import { AlertTriangle, Check, CheckCircle2, Copy, Download, FileJson, Upload, XCircle } from 'lucide-react';
import { Button, Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, Tabs, TabsContent, TabsList, TabsTrigger, mergeClassNames, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { createStorageEngine } from '@/project/storage/storage-engine';
import { createProjectSerializer, type ProjectJsonImport, type ProjectJsonValidation, type SavableProject } from '@/project/storage/project-serializer';
import { readProjectFileOffThread } from '@/project/storage/project-file-reader';
import { groupDigits, projectFileSizeProblem } from '@/project/storage/project-shape';
import type { FullProject } from '@/project/types';
import { RELINK_TOAST_MESSAGE, downloadJsonText, projectJsonFileName, relinkToastTitle } from './project-json-file';

SyntaxHighlighter.registerLanguage('json', json);

/** What the dialog needs of the project store. */
export interface ProjectJsonStore {
  /**
   * The current project in its saved form, with the clips the title and graphics engines hold
   * (a hook: it re-renders the dialog whenever the document changes), while `wanted`; else null, and
   * the dialog is not drawn again for a change of the document (opening one, above all).
   */
  useProject: (wanted: boolean) => SavableProject | null;
  loadProject: (project: FullProject) => unknown;
  /** How many media are still missing once the media the local database still holds are back. */
  missingAfterLoad?: () => Promise<number>;
}

const defaultStore: ProjectJsonStore = {
  useProject: (wanted) => {
    const project = useProjectStore((s) => (wanted ? s.project : null));
    // Re-read the engine-held clips whenever the document is published anew.
    return useMemo(() => (project ? useProjectStore.getState().getFullProject() : null), [project]);
  },
  loadProject: (project) => useProjectStore.getState().loadProject(project),
  missingAfterLoad: async () => {
    await useProjectStore.getState().mediaRestored();
    return useProjectStore.getState().project.mediaLibrary.items.filter((item) => item.isPlaceholder).length;
  },
};

/** Opens the folder choice that relinks every missing file found in it (the editor's assets panel does the work). */

export interface ProjectJsonDialogProps {
  isOpen?: boolean;
  /** Same as `isOpen`. */
  open?: boolean;
  onClose: () => void;
  /** The project store by default. */
  store?: ProjectJsonStore;
}

type Tab = 'export' | 'import';

/** The file picker's accept list: project JSON files and the project manager's ".vxmr" files. */
const PROJECT_FILE_ACCEPT = '.json,.vxmr,application/json';

/** A dropped file the dialog reads: a JSON file by type, or a ".json" or ".vxmr" file by name (a ".vxmr" file has no type). */
function isProjectFile(file: File): boolean {
  return file.type === 'application/json' || /\.(json|vxmr)$/i.test(file.name);
}

/** Settles in a task after the next frame has been drawn. */
const afterPaint = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

const invalid = (message: string): ProjectJsonValidation => ({ valid: false, errors: [message], warnings: [], missingAssets: [] });
const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : 'Unknown error');

/** Shows the current project as project JSON to copy or download, and imports a validated project JSON file. */
const relinkFromFolder = () => void import('@/editor/assets/MediaLibraryTab').then((m) => m.relinkMissingFromFolder());

export function ProjectJsonDialog({ isOpen, open, onClose, store = defaultStore }: ProjectJsonDialogProps) {
  const visible = isOpen ?? open ?? false;
  const [tab, setTab] = useState<Tab>('export');
  const project = store.useProject(visible && tab === 'export');
  const serializer = useMemo(() => createProjectSerializer(createStorageEngine()), []);
  const [jsonInput, setJsonInput] = useState('');
  const [validation, setValidation] = useState<ProjectJsonValidation | null>(null);
  const [isValidating, setIsValidating] = useState(false);
  const [opening, setOpening] = useState(false);
  const [copied, setCopied] = useState(false);
  const [isDragOver, setIsDragOver] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  // The text last checked and what the check read from it: importing it reads it no second time.
  const checked = useRef<{ text: string; reading: ProjectJsonImport } | null>(null);
  const checks = useRef(0);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
  }, []);

  // Written out only while the Export tab shows it: a project opened from the Import tab is not.
  const exportText = useMemo(
    () => (visible && tab === 'export' && project ? serializer.exportToJsonWithMetadata(project, 'Exported from ' + project.name) : ''),
    [visible, tab, project, serializer],
  );

  // Read and checked in a worker: a project of thousands of clips leaves the window answering meanwhile.
  const validate = useCallback(async (text: string) => {
    const check = ++checks.current;
    checked.current = null;
    setIsValidating(true);
    setValidation(null);
    try {
      const reading = await readProjectFileOffThread(text);
      if (check !== checks.current) return;
      checked.current = { text, reading };
      setValidation(reading.validation);
    } catch (error) {
      if (check === checks.current) setValidation(invalid('Validation error: ' + messageOf(error)));
    } finally {
      if (check === checks.current) setIsValidating(false);
    }
  }, []);

  const loadText = useCallback(
    (text: string) => {
      setJsonInput(text);
      void validate(text);
    },
    [validate],
  );

  const readFile = async (file: File) => {
    try {
      // A file too large to be a project is refused before its text is read.
      const tooLarge = projectFileSizeProblem(file.size);
      if (tooLarge) {
        checks.current += 1;
        checked.current = null;
        setIsValidating(false);
        setJsonInput('');
        setValidation(invalid(tooLarge));
        return;
      }
      loadText(await file.text());
    } catch (error) {
      setValidation(invalid('Validation error: ' + messageOf(error)));
    }
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(exportText);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      console.error('Failed to copy:', error);
    }
  };

  const download = () => downloadJsonText(exportText, projectJsonFileName(project?.name, project?.modifiedAt));

  const importProject = async () => {
    try {
      const result = checked.current?.text === jsonInput ? checked.current.reading : await readProjectFileOffThread(jsonInput);
      if (!result.project) return;
      // Each step in a task of its own, the dialog saying so meanwhile: a project of thousands of
      // clips is published, then drawn, then the dialog goes, and the window answers in between.
      setOpening(true);
      await afterPaint();
      await store.loadProject(result.project);
      await afterPaint();
      onClose();
      const placeholders = store.missingAfterLoad
        ? await store.missingAfterLoad()
        : result.project.mediaLibrary.items.filter((item) => item.isPlaceholder).length;
      // The notice keeps its button until used or dismissed: one press relinks every file found in a folder.
      if (placeholders > 0) toast.offer('warning', relinkToastTitle(placeholders), RELINK_TOAST_MESSAGE, { label: 'Relink from Folder…', run: relinkFromFolder });
    } catch (error) {
      setValidation(invalid('Import error: ' + messageOf(error)));
    } finally {
      setOpening(false);
    }
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setIsDragOver(false);
    const file = event.dataTransfer.files[0];
    if (!file) return;
    if (!isProjectFile(file)) {
      setValidation(invalid('Please upload a .json file'));
      return;
    }
    void readFile(file);
  };

  if (!visible) return null;

  return (
    <Dialog open onOpenChange={(next) => (next ? undefined : onClose())}>
      <DialogContent className="flex h-[70vh] max-w-4xl flex-col gap-4">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <FileJson className="h-5 w-5 text-primary" aria-hidden />
            Project JSON
          </DialogTitle>
          <DialogDescription>Export or import project as JSON</DialogDescription>
        </DialogHeader>
        <Tabs value={tab} onValueChange={(v) => setTab(v as Tab)} className="flex min-h-0 flex-1 flex-col">
          <TabsList layoutId="project-json-tabs" className="self-start">
            <TabsTrigger value="export">Export JSON</TabsTrigger>
            <TabsTrigger value="import">Import</TabsTrigger>
          </TabsList>

          <TabsContent value="export" className="min-h-0 flex-1">
            {project ? (
              <div className="flex h-full flex-col gap-3">
                <div className="flex justify-end gap-2">
                  <Button size="sm" variant="outline" onClick={() => void copy()}>
                    {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
                    {copied ? 'Copied!' : 'Copy'}
                  </Button>
                  <Button size="sm" onClick={download}>
                    <Download aria-hidden />
                    Download JSON
                  </Button>
                </div>
                <div className="min-h-0 flex-1 overflow-auto rounded-md border border-border" data-testid="project-json-view">
                  <SyntaxHighlighter
                    language="json"
                    style={vs2015}
                    showLineNumbers
                    customStyle={{ margin: 0, padding: '1rem', background: '#1e1e1e', fontSize: '12px' }}
                  >
                    {exportText}
                  </SyntaxHighlighter>
                </div>
              </div>
            ) : (
              <p className="text-sm text-muted-foreground">No project data to export.</p>
            )}
          </TabsContent>

          <TabsContent value="import" className="min-h-0 flex-1 overflow-auto">
            <div className="flex flex-col gap-3">
              <button
                type="button"
                className={mergeClassNames(
                  'flex flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed border-border p-8 text-center transition-colors hover:border-primary/60',
                  isDragOver && 'border-primary bg-primary/5',
                )}
                onClick={() => fileInput.current?.click()}
                onDragOver={(event) => {
                  event.preventDefault();
                  setIsDragOver(true);
                }}
                onDragLeave={() => setIsDragOver(false)}
                onDrop={onDrop}
              >
                <Upload className="h-6 w-6 text-muted-foreground" aria-hidden />
                <span className="text-sm">{isDragOver ? 'Drop JSON file here' : 'Drop a JSON file here or click to browse'}</span>
                <span className="text-xs text-muted-foreground">Accepts .json project files</span>
              </button>
              <input
                ref={fileInput}
                type="file"
                accept={PROJECT_FILE_ACCEPT}
                className="hidden"
                data-testid="project-json-file-input"
                onChange={(event) => {
                  const file = event.target.files?.[0];
                  event.target.value = '';
                  if (file) void readFile(file);
                }}
              />

              {jsonInput ? (
                <div className="flex items-center justify-between rounded-md bg-muted px-3 py-2 text-xs">
                  <span>{groupDigits(jsonInput.length)} characters loaded</span>
                  <div className="flex gap-2">
                    <Button
                      size="sm"
                      variant="ghost"
                      onClick={() => {
                        checks.current += 1;
                        checked.current = null;
                        setIsValidating(false);
                        setJsonInput('');
                        setValidation(null);
                      }}
                    >
                      Clear
                    </Button>
                    <Button size="sm" variant="outline" disabled={isValidating} onClick={() => void validate(jsonInput)}>
                      {isValidating ? 'Validating...' : 'Re-validate'}
                    </Button>
                  </div>
                </div>
              ) : null}

              {isValidating ? (
                <p role="status" className="text-sm text-muted-foreground" data-testid="project-json-progress">
                  Checking the project ({groupDigits(jsonInput.length)} characters)…
                </p>
              ) : null}
              {validation ? <ValidationResult validation={validation} /> : null}
              {opening ? (
                <p role="status" className="text-sm text-muted-foreground" data-testid="project-json-opening">
                  Opening the project…
                </p>
              ) : null}

              <div className="flex justify-end">
                <Button disabled={!validation?.valid || opening} onClick={() => void importProject()} data-testid="project-json-import">
                  Import Project
                </Button>
              </div>
            </div>
          </TabsContent>
        </Tabs>
      </DialogContent>
    </Dialog>
  );
}

function ValidationResult({ validation }: { validation: ProjectJsonValidation }) {
  return (
    <div className="flex flex-col gap-2 text-sm" data-testid="project-json-validation">
      {validation.valid ? (
        <p className="flex items-center gap-2 text-green-500">
          <CheckCircle2 className="h-4 w-4" aria-hidden />
          Valid project JSON — ready to import
        </p>
      ) : null}
      {validation.errors.length > 0 ? (
        <div className="rounded-md border border-destructive/40 bg-destructive/10 p-3">
          <p className="mb-1 flex items-center gap-2 font-medium text-destructive">
            <XCircle className="h-4 w-4" aria-hidden />
            Errors
          </p>
          <ul className="list-disc pl-6 text-xs">
            {validation.errors.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </div>
      ) : null}
      {validation.warnings.length > 0 ? (
        <div className="rounded-md border border-yellow-500/40 bg-yellow-500/10 p-3">
          <p className="mb-1 flex items-center gap-2 font-medium text-yellow-500">
            <AlertTriangle className="h-4 w-4" aria-hidden />
            Warnings
          </p>
          <ul className="list-disc pl-6 text-xs">
            {validation.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </div>
      ) : null}
      {validation.missingAssets.length > 0 ? (
        <div className="rounded-md border border-border p-3">
          <p className="font-medium">Missing Assets ({validation.missingAssets.length})</p>
          <p className="text-xs text-muted-foreground">These assets will be imported as placeholders and can be replaced later.</p>
        </div>
      ) : null}
    </div>
  );
}
