/// <reference lib="webworker" />
// Reads and checks a project file's text off the page's main thread: a large project's parse and check
// then never hold up the window.
import { readJob, splitReading, type ProjectFileJob, type ProjectFileJobResult } from './project-file-reader';

self.onmessage = (event: MessageEvent<ProjectFileJob>) => {
  const { id, checkOnly } = event.data;
  let messages: ProjectFileJobResult[];
  try {
    const reading = readJob(event.data);
    messages = checkOnly ? [{ id, reading: { ...reading, project: null }, ...(reading.project ? { projectId: reading.project.id } : {}) }] : splitReading(id, reading);
  } catch (error) {
    messages = [{ id, error: error instanceof Error ? error.message : String(error) }];
  }
  for (const message of messages) self.postMessage(message);
};
