import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from './components/button';

export interface ErrorBoundaryProps {
  children?: ReactNode;
  /** Shown instead of the default fallback. */
  fallback?: ReactNode;
  onError?: (error: Error, info: ErrorInfo) => void;
}

interface ErrorBoundaryState {
  hasError: boolean;
  error: Error | null;
}

/** Catches errors thrown while its subtree renders and shows a fallback in its place. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { hasError: false, error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { hasError: true, error: error instanceof Error ? error : new Error(String(error ?? '')) };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[ErrorBoundary] Component error:', error, info.componentStack);
    this.props.onError?.(error, info);
  }

  private readonly retry = () => this.setState({ hasError: false, error: null });

  override render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div role="alert" className="flex h-full w-full items-center justify-center p-4">
        <div className="flex max-w-md flex-col items-center gap-2 rounded-lg bg-destructive/10 p-4 text-center">
          <p className="text-sm text-red-500">Something went wrong</p>
          <p className="text-xs text-muted-foreground">{this.state.error?.message || 'An unexpected error occurred'}</p>
          <Button size="sm" variant="outline" onClick={this.retry}>
            Retry
          </Button>
        </div>
      </div>
    );
  }
}

export interface PanelErrorBoundaryProps {
  /** The panel's name as shown in the fallback line. */
  name: string;
  children?: ReactNode;
}

/** Keeps a failing editor panel to itself: one muted line in its place, the other panels go on. */
export function PanelErrorBoundary({ name, children }: PanelErrorBoundaryProps) {
  return (
    <ErrorBoundary
      fallback={
        <div role="alert" className="flex h-full w-full items-center justify-center p-4 text-center text-xs text-muted-foreground">
          {name} failed to load. Please refresh the page.
        </div>
      }
    >
      {children}
    </ErrorBoundary>
  );
}
