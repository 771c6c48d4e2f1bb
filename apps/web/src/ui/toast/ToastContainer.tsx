import { forwardRef, useState, useSyncExternalStore } from 'react';
import { AnimatePresence, motion } from 'framer-motion';
import { CircleCheck, CircleX, Info, TriangleAlert, X, type LucideIcon } from 'lucide-react';
import { isDarkThemeActive } from '../theme';
import { useNotificationStore, type Notification, type NotificationType } from './notification-store';

interface TypeColours {
  background: string;
  border: string;
  icon: string;
  bar: string;
}

const COLOURS: Record<'light' | 'dark', Record<NotificationType, TypeColours>> = {
  light: {
    success: { background: '#ffffff', border: '#a7f3d0', icon: '#059669', bar: '#10b981' },
    error: { background: '#ffffff', border: '#fecaca', icon: '#dc2626', bar: '#ef4444' },
    warning: { background: '#ffffff', border: '#fde68a', icon: '#d97706', bar: '#f59e0b' },
    info: { background: '#ffffff', border: '#bfdbfe', icon: '#2563eb', bar: '#3b82f6' },
  },
  dark: {
    success: { background: '#18181bf2', border: '#10b9814d', icon: '#34d399', bar: '#10b981' },
    error: { background: '#18181bf2', border: '#ef44444d', icon: '#f87171', bar: '#ef4444' },
    warning: { background: '#18181bf2', border: '#f59e0b4d', icon: '#fbbf24', bar: '#f59e0b' },
    info: { background: '#18181bf2', border: '#3b82f64d', icon: '#60a5fa', bar: '#3b82f6' },
  },
};

const TEXT = {
  light: { title: '#18181b', message: '#52525b', close: '#a1a1aa', closeHover: '#52525b', closeWash: '#0000000d', track: '#0000000d' },
  dark: { title: '#f4f4f5', message: '#a1a1aa', close: '#71717a', closeHover: '#d4d4d8', closeWash: '#ffffff1a', track: '#ffffff0d' },
};

const ICONS: Record<NotificationType, LucideIcon> = {
  success: CircleCheck,
  error: CircleX,
  warning: TriangleAlert,
  info: Info,
};

/** Calls `changed` whenever the page's theme markers change; answers the unsubscription. */
function subscribeTheme(changed: () => void): () => void {
  const root = globalThis.document?.documentElement;
  if (!root || typeof MutationObserver === 'undefined') return () => {};
  const observer = new MutationObserver(changed);
  observer.observe(root, { attributes: true, attributeFilter: ['class', 'data-theme'] });
  return () => observer.disconnect();
}

/** The theme now, drawn again when it switches. */
const useThemeName = () => useSyncExternalStore(subscribeTheme, () => (isDarkThemeActive() ? 'dark' : 'light'));

export interface ToastItemProps {
  notification: Notification;
  onRemove: (id: string) => void;
}

export const ToastItem = forwardRef<HTMLDivElement, ToastItemProps>(({ notification, onRemove }, ref) => {
  const { id, type, title, message, duration, dismissible, action } = notification;
  const [closeHover, setCloseHover] = useState(false);
  // The countdown bar runs as a CSS animation over the notice's time (the store removes the notice
  // then): nothing is drawn again while it counts down, except on a theme switch.
  const theme = useThemeName();
  const colours = COLOURS[theme][type];
  const text = TEXT[theme];
  const Icon = ICONS[type];

  return (
    <motion.div
      ref={ref}
      layout
      role="status"
      data-notification-type={type}
      initial={{ opacity: 0, x: 100, scale: 0.9 }}
      animate={{ opacity: 1, x: 0, scale: 1 }}
      exit={{ opacity: 0, x: 100, scale: 0.9 }}
      transition={{ type: 'spring', stiffness: 500, damping: 30, opacity: { duration: 0.2 } }}
      className="pointer-events-auto relative min-w-[320px] max-w-[420px] overflow-hidden rounded-xl border backdrop-blur-[24px]"
      style={{ background: colours.background, borderColor: colours.border, boxShadow: 'var(--shadow-lg)' }}
    >
      <div className="flex items-start gap-3 p-4">
        <motion.span
          className="shrink-0"
          initial={{ scale: 0, rotate: -180 }}
          animate={{ scale: 1, rotate: 0 }}
          transition={{ type: 'spring', stiffness: 500, damping: 25, delay: 0.1 }}
        >
          <Icon size={20} color={colours.icon} aria-hidden />
        </motion.span>
        <div className="min-w-0 flex-1">
          <motion.p
            className="text-sm font-semibold"
            style={{ color: text.title }}
            initial={{ opacity: 0, y: 5 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ delay: 0.05 }}
          >
            {title}
          </motion.p>
          {message ? (
            <motion.p
              className="mt-1 text-xs leading-relaxed"
              style={{ color: text.message }}
              initial={{ opacity: 0, y: 5 }}
              animate={{ opacity: 1, y: 0 }}
              transition={{ delay: 0.1 }}
            >
              {message}
            </motion.p>
          ) : null}
          {action ? (
            <button
              type="button"
              className="mt-2 rounded border px-2 py-1 text-xs font-medium"
              style={{ color: text.title, borderColor: colours.border }}
              onClick={() => {
                onRemove(id);
                action.run();
              }}
            >
              {action.label}
            </button>
          ) : null}
        </div>
        {dismissible ? (
          <motion.button
            type="button"
            aria-label="Dismiss notification"
            className="shrink-0 rounded p-0.5"
            style={{ color: closeHover ? text.closeHover : text.close, background: closeHover ? text.closeWash : 'transparent' }}
            onMouseEnter={() => setCloseHover(true)}
            onMouseLeave={() => setCloseHover(false)}
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            transition={{ delay: 0.2 }}
            whileHover={{ scale: 1.1 }}
            whileTap={{ scale: 0.9 }}
            onClick={() => onRemove(id)}
          >
            <X size={16} aria-hidden />
          </motion.button>
        ) : null}
      </div>
      {duration > 0 ? (
        <div className="absolute bottom-0 left-0 right-0 h-1" style={{ background: text.track }}>
          <div
            data-testid="toast-countdown"
            className="h-full w-full origin-left"
            style={{ background: colours.bar, animation: `vexmoor-toast-countdown ${duration}ms linear forwards` }}
          />
        </div>
      ) : null}
    </motion.div>
  );
});
ToastItem.displayName = 'ToastItem';

/** The one list of toasts, top right, above every other layer. */
export function ToastContainer() {
  const notifications = useNotificationStore((s) => s.notifications);
  const removeNotification = useNotificationStore((s) => s.removeNotification);
  return (
    <div role="region" aria-label="Notifications" className="pointer-events-none fixed right-4 top-4 z-[9999] flex flex-col gap-3">
      <AnimatePresence mode="popLayout">
        {notifications.map((n) => (
          <ToastItem key={n.id} notification={n} onRemove={removeNotification} />
        ))}
      </AnimatePresence>
    </div>
  );
}
