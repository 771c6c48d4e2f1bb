// The editor module is loaded on demand; the welcome screens prefetch it in idle time.
import { useEffect, useRef } from 'react';

export const loadEditorModule = () => import('@/editor/EditorInterface');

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
