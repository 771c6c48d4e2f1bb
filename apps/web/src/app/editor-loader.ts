// The editor module is loaded on demand; the welcome screens prefetch it in idle time.
import { useEffect, useRef } from 'react';
import { preloadEngineModules } from '@/state/engine-store';
import { preloadMediaBridgeModules } from '@/bridges/media-bridge';

export const loadEditorModule = () => {
  // The engines' code is fetched beside the editor's: the editor starts them as soon as it mounts.
  preloadEngineModules();
  preloadMediaBridgeModules();
  return import('@/editor/EditorInterface');
};

let prefetchStarted = false;

export function prefetchEditor(): void {
  if (prefetchStarted) return;
  prefetchStarted = true;
  const load = () => {
    void loadEditorModule().catch(() => {
      // The lazy load reports the failure where the editor view renders.
    });
  };
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(load, { timeout: 2000 });
  else window.setTimeout(load, 100);
}

/** Schedules the background load of the editor module, once per page. */
export function usePrefetchEditor(): void {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    prefetchEditor();
  }, []);
}
