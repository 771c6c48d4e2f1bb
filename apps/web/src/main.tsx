import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { applyDarkTheme } from '@/ui';
import { ErrorBoundary } from '@/app/errors';
import { loadCatalogueWebFonts, loadStoredCustomFonts } from '@/services/fonts';
import { App } from '@/app/App';
import { removeServiceWorkersAndCaches } from '@/app/startup/cleanup';
import { installErrorOverlay } from '@/app/startup/error-overlay';
import { installSaveOnExit } from '@/app/recovery/save-on-exit';

// The stores exist from the first moment: the project store always holds a project.
void useProjectStore.getState();
void useUIStore.getState();

removeServiceWorkersAndCaches();
installErrorOverlay();
// Saves on page hide and when the desktop shell closes the window; tracks whether work is saved.
installSaveOnExit();
applyDarkTheme();
// The catalogue's web fonts come from the user's web-font service when one is set.
loadCatalogueWebFonts();
void loadStoredCustomFonts();

const rootElement = document.getElementById('root');
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
}
