/// <reference lib="webworker" />
// Reads and checks a project file's text off the page's main thread: a large project's parse and check
// then never hold up the window.
import { readProjectFile } from './project-serializer';
import type { ProjectFileJob, ProjectFileJobResult } from './project-file-reader';

self.onmessage = (event: MessageEvent<ProjectFileJob>) => {
  const { id, text } = event.data;
  let result: ProjectFileJobResult;
  try {
    result = { id, reading: readProjectFile(text) };
  } catch (error) {
    result = { id, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(result);
};
