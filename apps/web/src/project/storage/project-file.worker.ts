/// <reference lib="webworker" />
// Reads and checks a project file's text off the page's main thread: a large project's parse and check
// then never hold up the window.
import { readProjectFile } from './project-serializer';
import { splitReading, type ProjectFileJob, type ProjectFileJobResult } from './project-file-reader';

self.onmessage = (event: MessageEvent<ProjectFileJob>) => {
  const { id, text } = event.data;
  let messages: ProjectFileJobResult[];
  try {
    messages = splitReading(id, readProjectFile(text));
  } catch (error) {
    messages = [{ id, error: error instanceof Error ? error.message : String(error) }];
  }
  for (const message of messages) self.postMessage(message);
};
