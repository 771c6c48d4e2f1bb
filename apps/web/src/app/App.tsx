import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { TooltipProvider, ToastContainer } from '@/ui';
import { useUIStore } from '@/state/ui-store';
import { DesktopOnlyGuard } from '@/app/errors/DesktopOnlyGuard';
import { useKieAIPoller } from './use-kieai-poller';
import { SOCIAL_MEDIA_PRESETS } from '@/project/factory';
import { createProject, hasProject } from '@/state/app-services';
import { loadEditorModule } from './editor-loader';
import { isKeyEventClaimed } from './key-claims';
import { command, runCommand } from '@/state/commands';
import { keyEventMatches } from '@/services/shortcuts/shortcut-manager';
import { useHashRouter } from './router/use-hash-router';
import { resolveNewProjectRequest } from './router/new-project-route';
import { useAutoSaveRecovery } from './recovery/use-auto-save-recovery';
import { RecoveryDialog } from './recovery/RecoveryDialog';
import { SaveStatusIndicator } from './recovery/SaveStatusIndicator';
import { CloseQuestionDialog } from './recovery/CloseQuestionDialog';
import { SplashScreen } from './splash/SplashScreen';
import { announceCrashRestart } from './startup/crash-restart';
import { LoadingScreen } from './splash/LoadingScreen';
import type { WelcomeView } from './welcome/WelcomeScreen';

// The first screen carries only what it shows: the editor, the other routes and the dialogs load
// when they are first shown.
const EditorInterface = lazy(loadEditorModule);
const WelcomeScreen = lazy(() => import('./welcome/WelcomeScreen').then((m) => ({ default: m.WelcomeScreen })));
const SharedVideoPage = lazy(() => import('./share/SharedVideoPage').then((m) => ({ default: m.SharedVideoPage })));
const DownloadPage = lazy(() => import('./download/DownloadPage').then((m) => ({ default: m.DownloadPage })));
const ProjectJsonDialog = lazy(() => import('./tools/ProjectJsonDialog').then((m) => ({ default: m.ProjectJsonDialog })));
const ToolSearchPalette = lazy(() => import('./tools/ToolSearchPalette').then((m) => ({ default: m.ToolSearchPalette })));

/** True from the first render in which `shown` is true on: a dialog stays mounted once it was opened. */
function useShownOnce(shown: boolean): boolean {
  const [seen, setSeen] = useState(shown);
  useEffect(() => {
    if (shown) setSeen(true);
  }, [shown]);
  return seen || shown;
}

export function App() {
  const [showSplash, setShowSplash] = useState(true);
  const initialRouteHandled = useRef(false);
  const { route, params, navigate } = useHashRouter();
  const activeModal = useUIStore((state) => state.activeModal);
  const closeModal = useUIStore((state) => state.closeModal);
  const skipWelcomeScreen = useUIStore((state) => state.skipWelcomeScreen);
  const recovery = useAutoSaveRecovery();
  const hideSplash = useCallback(() => setShowSplash(false), []);
  const jsonDialogMounted = useShownOnce(activeModal === 'scriptView');
  const searchMounted = useShownOnce(activeModal === 'search');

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
      if (keyEventMatches(event, command('tools.search').keys())) {
        event.preventDefault();
        runCommand('tools.search');
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [route, navigate]);

  let view: JSX.Element;
  const welcomeView: WelcomeView | null =
    route === 'welcome' ? 'home' : route === 'templates' ? 'templates' : route === 'recent' ? 'recent' : null;
  if (route === 'download') view = <Suspense fallback={null}><DownloadPage /></Suspense>;
  else if (route === 'share' && params.shareId) {
    view = <Suspense fallback={null}><SharedVideoPage shareId={params.shareId} /></Suspense>;
  } else if (welcomeView && !skipWelcomeScreen) {
    view = <Suspense fallback={null}><WelcomeScreen initialView={welcomeView} /></Suspense>;
  } else {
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
        <SaveStatusIndicator />
        <CloseQuestionDialog />
        {jsonDialogMounted && (
          <Suspense fallback={null}>
            <ProjectJsonDialog open={activeModal === 'scriptView'} onClose={closeModal} />
          </Suspense>
        )}
        {searchMounted && (
          <Suspense fallback={null}>
            <ToolSearchPalette open={activeModal === 'search'} onClose={closeModal} />
          </Suspense>
        )}
        {recovery.showDialog && recovery.availableSaves.length > 0 && (
          <RecoveryDialog
            saves={recovery.availableSaves}
            onRecover={async (id) => {
              const restored = await recovery.recover(id);
              if (restored) navigate('editor');
              return restored;
            }}
            onDismiss={recovery.dismiss}
            onStartFresh={recovery.startFresh}
            onClearAll={recovery.clearAll}
          />
        )}
      </div>
    </TooltipProvider>
  );
}

export default App;
