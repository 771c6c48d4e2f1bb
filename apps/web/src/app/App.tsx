import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { TooltipProvider, ToastContainer } from '@/ui';
import { useUIStore } from '@/state/ui-store';
import { DesktopOnlyGuard } from '@/app/errors/DesktopOnlyGuard';
import { ProjectJsonDialog } from '@/app/tools/ProjectJsonDialog';
import { ToolSearchPalette } from '@/app/tools/ToolSearchPalette';
import { useKieAIPoller } from './use-kieai-poller';
import { SOCIAL_MEDIA_PRESETS } from '@/project/factory';
import { createProject, hasProject } from '@/state/app-services';
import { loadEditorModule } from './editor-loader';
import { isKeyEventClaimed } from './key-claims';
import { useHashRouter } from './router/use-hash-router';
import { resolveNewProjectRequest } from './router/new-project-route';
import { useAutoSaveRecovery } from './recovery/use-auto-save-recovery';
import { RecoveryDialog } from './recovery/RecoveryDialog';
import { SplashScreen } from './splash/SplashScreen';
import { announceCrashRestart } from './startup/crash-restart';
import { LoadingScreen } from './splash/LoadingScreen';
import { WelcomeScreen, type WelcomeView } from './welcome/WelcomeScreen';
import { SharedVideoPage } from './share/SharedVideoPage';
import { DownloadPage } from './download/DownloadPage';

const EditorInterface = lazy(loadEditorModule);

export function App() {
  const [showSplash, setShowSplash] = useState(true);
  const initialRouteHandled = useRef(false);
  const { route, params, navigate } = useHashRouter();
  const activeModal = useUIStore((state) => state.activeModal);
  const openModal = useUIStore((state) => state.openModal);
  const closeModal = useUIStore((state) => state.closeModal);
  const skipWelcomeScreen = useUIStore((state) => state.skipWelcomeScreen);
  const recovery = useAutoSaveRecovery();
  const hideSplash = useCallback(() => setShowSplash(false), []);

  useKieAIPoller();

  useEffect(() => {
    announceCrashRestart();
  }, []);

  useEffect(() => {
    if (initialRouteHandled.current) return;
    if (route === 'new') {
      initialRouteHandled.current = true;
      const request = resolveNewProjectRequest(params, SOCIAL_MEDIA_PRESETS);
      createProject(request.name, { width: request.width, height: request.height, frameRate: request.frameRate });
      navigate('editor');
    } else if (route === 'editor') {
      initialRouteHandled.current = true;
      if (!hasProject()) createProject('New Project', { width: 1920, height: 1080, frameRate: 30 });
    } else if (route !== 'share') {
      initialRouteHandled.current = true;
    }
  }, [route, params, navigate]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && route !== 'editor') {
        // The welcome screen takes Escape in its sub-views (back to its home view).
        if (isKeyEventClaimed(event)) return;
        navigate('editor');
        return;
      }
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        openModal('search');
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [route, navigate, openModal]);

  let view: JSX.Element;
  const welcomeView: WelcomeView | null =
    route === 'welcome' ? 'home' : route === 'templates' ? 'templates' : route === 'recent' ? 'recent' : null;
  if (route === 'download') view = <DownloadPage />;
  else if (route === 'share' && params.shareId) view = <SharedVideoPage shareId={params.shareId} />;
  else if (welcomeView && !skipWelcomeScreen) view = <WelcomeScreen initialView={welcomeView} />;
  else {
    view = (
      <Suspense fallback={<LoadingScreen message="Loading editor..." />}>
        <EditorInterface />
      </Suspense>
    );
  }

  return (
    <TooltipProvider>
      {showSplash && <SplashScreen onComplete={hideSplash} />}
      <div className="fixed inset-0 overflow-hidden bg-background text-text-primary">
        <DesktopOnlyGuard />
        {view}
        <ToastContainer />
        <ProjectJsonDialog open={activeModal === 'scriptView'} onClose={closeModal} />
        <ToolSearchPalette open={activeModal === 'search'} onClose={closeModal} />
        {recovery.showDialog && recovery.availableSaves.length > 0 && (
          <RecoveryDialog
            saves={recovery.availableSaves}
            onRecover={async (id) => {
              const restored = await recovery.recover(id);
              if (restored) navigate('editor');
              return restored;
            }}
            onDismiss={recovery.dismiss}
            onClearAll={recovery.clearAll}
          />
        )}
      </div>
    </TooltipProvider>
  );
}

export default App;
