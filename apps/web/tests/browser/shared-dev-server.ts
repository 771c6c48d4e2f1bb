// The run's one development server: every test file of a runner loads its pages from it, so the
// editor's modules are transformed once per run instead of once per file. Its address reaches the
// files as `inject('devServerUrl')`.
import type { TestProject } from 'vitest/node';
import { startDevServer } from './dev-server';

declare module 'vitest' {
  export interface ProvidedContext {
    devServerUrl: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const server = await startDevServer();
  project.provide('devServerUrl', server.url);
  return () => server.close();
}
