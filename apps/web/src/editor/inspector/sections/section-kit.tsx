/** Small pieces the inspector's sections share. */
import { useEffect, useState, type ReactNode } from 'react';
import { useProjectStore } from '@/state/project-store';
import { withFreshModifiedAt } from '@/state/slices/lifecycle';

/** The engine a getter resolves to, once; a result that comes after unmounting is dropped. */
export function useResolvedEngine<T>(get: () => Promise<T>): T | null {
  const [engine, setEngine] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    get().then(
      (resolved) => live && setEngine(resolved),
      (error: unknown) => console.error('[Inspector] engine unavailable:', error),
    );
    return () => {
      live = false;
    };
    // The getter is a store function: resolve once per mount.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return engine;
}

/**
 * Tells the editor that engine-held clip settings changed: a `modifiedAt` later than the last one
 * (so the autosave sees it), outside the undo history.
 */
export function publishProjectChange(): void {
  useProjectStore.setState((state) => ({ project: withFreshModifiedAt(state.project) }));
  window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
}

export function SectionHeader({ icon, title, subtitle, action }: { icon: ReactNode; title: string; subtitle: string; action?: ReactNode }) {
  return (
    <div className="mb-2 flex items-center gap-2">
      <span className="text-primary">{icon}</span>
      <div className="min-w-0 flex-1">
        <div className="text-[11px] font-semibold">{title}</div>
        <div className="text-[10px] text-text-muted">{subtitle}</div>
      </div>
      {action}
    </div>
  );
}

/** A titled box of controls inside a section; `data-box` names it for lookups. */
export function ControlBox({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2 rounded border border-border p-2" data-box={title}>
      <div className="flex items-center gap-1 text-[10px] font-semibold uppercase tracking-wide text-text-muted">
        {icon}
        {title}
      </div>
      {children}
    </div>
  );
}

/** What a section shows when its id names no clip of its kind. */
export function NoClipSelected({ icon, text }: { icon?: ReactNode; text: string }) {
  return (
    <div className="flex flex-col items-center gap-1 py-3 text-[11px] text-text-muted">
      {icon}
      {text}
    </div>
  );
}
