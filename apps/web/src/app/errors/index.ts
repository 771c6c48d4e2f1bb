export { ErrorBoundary, PanelErrorBoundary, type ErrorBoundaryProps, type PanelErrorBoundaryProps } from '@/ui/error-boundary';
export { DesktopOnlyGuard, isDesktopBlocked, DESKTOP_MIN_WIDTH } from './DesktopOnlyGuard';
