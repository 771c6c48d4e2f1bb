// Follows the pending AI generation tasks of the open project for the life of the page.
import { useEffect } from 'react';
import { useProjectStore } from '@/state/project-store';
import { KIEAI_POLL_INTERVAL_MS, pollKieAITasks } from '@/services/cloud/kieai-task-poller';

/** Mounted by the application root for the life of the page. */
export function useKieAIPoller(): void {
  useEffect(() => {
    const timer = window.setInterval(() => {
      void pollKieAITasks(useProjectStore.getState().project?.id);
    }, KIEAI_POLL_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, []);
}
