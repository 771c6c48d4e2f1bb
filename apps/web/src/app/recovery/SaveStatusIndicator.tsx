import { useEffect } from 'react';
import { AlertTriangle } from 'lucide-react';
import { toast } from '@/ui';
import { useSaveStatusStore } from '@/state/save-status-store';

export const SAVE_FAILED_TOAST_TITLE = 'Your changes are not being saved';

/**
 * "Not saved" while autosave fails, with the cause on hover; the first failure after a successful
 * save (or the page's start) also raises a toast with the cause.
 */
export function SaveStatusIndicator({ className }: { className?: string }) {
  const { state, cause, failures } = useSaveStatusStore();

  useEffect(() => {
    if (failures === 1) toast.error(SAVE_FAILED_TOAST_TITLE, cause ?? undefined);
  }, [failures, cause]);

  if (state !== 'failed') return null;
  return (
    <div
      role="status"
      data-testid="save-status"
      title={cause ?? undefined}
      className={
        className ??
        'pointer-events-auto fixed bottom-3 right-3 z-[60] inline-flex items-center gap-1.5 rounded-md border border-[#f87171]/40 bg-[#7f1d1d]/80 px-2 py-1 text-xs font-medium text-[#fecaca]'
      }
    >
      <AlertTriangle size={12} aria-hidden />
      Not saved
    </div>
  );
}
