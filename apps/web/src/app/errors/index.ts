export { ErrorBoundary, PanelErrorBoundary, type ErrorBoundaryProps, type PanelErrorBoundaryProps } from './ErrorBoundary';
export { DesktopOnlyGuard, isDesktopBlocked, DESKTOP_MIN_WIDTH } from './DesktopOnlyGuard';
