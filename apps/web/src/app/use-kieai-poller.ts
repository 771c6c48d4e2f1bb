// Follows the pending KieAI generation tasks of the open project for the life of the page.
import { useEffect } from 'react';
import { useProjectStore } from '@/state/project-store';
import { DEFAULT_POLLER_DEPS, KieAIPoller, useKieAITaskStore } from '@/services/cloud/kieai-task-poller';

/** Mounted by the application root for the life of the page. */
export function useKieAIPoller(): void {
  useEffect(() => {
    const poller = new KieAIPoller({
      ...DEFAULT_POLLER_DEPS,
      replacePlaceholder: (mediaId, blob, name, projectId) => useProjectStore.getState().replacePlaceholderMedia(mediaId, blob, name, projectId),
      setItemState: (mediaId, isPending, error) => useProjectStore.getState().setKieAIItemState(mediaId, isPending, error),
    });
    const projectId = () => useProjectStore.getState().project?.id;
    poller.sync(projectId());
    const stopTasks = useKieAITaskStore.subscribe(() => poller.sync(projectId()));
    let lastProject = projectId();
    const stopProject = useProjectStore.subscribe((state) => {
      if (state.project?.id === lastProject) return;
      lastProject = state.project?.id;
      poller.sync(lastProject);
    });
    return () => {
      stopTasks();
      stopProject();
      poller.dispose();
    };
  }, []);
}
