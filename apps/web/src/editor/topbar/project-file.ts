/**
 * Save, Save As and Open of the application menu (Ctrl+S, Ctrl+Shift+S, Ctrl+O): the whole project,
 * its text and graphics items included, as a ".vxmr" project file. In the desktop shell the native
 * save dialog asks where each save goes (opening in the folder of the last one); in a browser with
 * a save picker a second Save writes the same file again, and without one the file is downloaded.
 * Open reads a ".vxmr" or ".json" file through the platform's file chooser and opens it.
 */
import { projectManager, PROJECT_FILE_EXTENSION } from '@/project/storage/project-manager';
import { projectFileText } from '@/project/storage/project-serializer';
import { useProjectStore } from '@/state/project-store';
import { shellInvoke } from '@/services/shell-channel';
import { toast } from '@/ui';
import { createSaveTarget, exportFileName } from '../export/save-target';

const isAbort = (error: unknown) => error instanceof Error && error.name === 'AbortError';

/** Saves the project to a file; answers whether a file was written. A dismissed dialog says nothing. */
export async function saveProjectToFile(asNewFile: boolean): Promise<boolean> {
  const project = useProjectStore.getState().getFullProject();
  const writing = { projectId: project.id, modifiedAt: project.modifiedAt };
  try {
    let saved: boolean;
    let name = exportFileName(project.name, PROJECT_FILE_EXTENSION.slice(1));
    if (shellInvoke()) {
      const target = await createSaveTarget(name, PROJECT_FILE_EXTENSION.slice(1));
      await target.saveBlob(new Blob([projectFileText(project)], { type: 'application/json' }));
      name = target.savedName ?? name;
      saved = true;
    } else {
      saved = asNewFile ? await projectManager.saveProjectAs(project) : await projectManager.saveProject(project);
      name = projectManager.getCurrentFileHandle()?.name ?? name;
    }
    if (saved) {
      // The document as it was when written: edits made while the file was being written stay unsaved.
      useProjectStore.getState().markSaved(writing.projectId, writing.modifiedAt);
      toast.success('Project saved', name);
    }
    return saved;
  } catch (error) {
    if (isAbort(error)) return false;
    console.error('[ProjectFile] Save failed:', error);
    toast.error('Project not saved', error instanceof Error && error.message ? error.message : 'The file could not be written.');
    return false;
  }
}

/** Opens a project file chosen by the user; answers whether one was opened. */
export async function openProjectFromFile(): Promise<boolean> {
  const project = await projectManager.openProject();
  if (!project) return false;
  useProjectStore.getState().loadProject(project);
  toast.success('Project opened', project.name);
  return true;
}
