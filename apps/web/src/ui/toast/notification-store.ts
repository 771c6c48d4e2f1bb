import { create } from 'zustand';

export type NotificationType = 'success' | 'error' | 'warning' | 'info';

export interface Notification {
  id: string;
  type: NotificationType;
  title: string;
  message?: string;
  /** Milliseconds until the entry removes itself; 0 or less keeps it until dismissed. */
  duration: number;
  dismissible: boolean;
  /** A button that does what the notice offers; pressing it also dismisses the notice. */
  action?: NotificationAction;
}

export interface NotificationAction {
  label: string;
  run: () => void;
}

export type NewNotification = Omit<Notification, 'id' | 'duration' | 'dismissible'> & Partial<Pick<Notification, 'duration' | 'dismissible'>>;

export interface NotificationStore {
  notifications: Notification[];
  addNotification: (notification: NewNotification) => string;
  removeNotification: (id: string) => void;
  clearAll: () => void;
}

export const DEFAULT_NOTIFICATION_DURATION = 4000;
export const ERROR_NOTIFICATION_DURATION = 6000;

// Page-wide counter: ids are never reused, even after the list empties.
let counter = 0;

export const useNotificationStore = create<NotificationStore>()((set, get) => ({
  notifications: [],
  addNotification: (notification) => {
    counter += 1;
    const id = `notification-${counter}`;
    const entry: Notification = {
      ...notification,
      duration: notification.duration ?? DEFAULT_NOTIFICATION_DURATION,
      dismissible: notification.dismissible ?? true,
      id,
    };
    if (entry.message === '') delete entry.message;
    set({ notifications: [...get().notifications, entry] });
    if (entry.duration > 0) setTimeout(() => get().removeNotification(id), entry.duration);
    return id;
  },
  removeNotification: (id) => {
    const list = get().notifications;
    if (!list.some((n) => n.id === id)) return;
    set({ notifications: list.filter((n) => n.id !== id) });
  },
  clearAll: () => set({ notifications: [] }),
}));

function add(type: NotificationType, title: string, message?: string, duration?: number, action?: NotificationAction): string {
  const entry: NewNotification = { type, title };
  if (message !== undefined) entry.message = message;
  if (duration !== undefined) entry.duration = duration;
  if (action) entry.action = action;
  return useNotificationStore.getState().addNotification(entry);
}

/** Raises toast notifications; usable from anywhere, inside or outside components. */
export const toast = {
  success: (title: string, message?: string) => add('success', title, message),
  error: (title: string, message?: string) => add('error', title, message, ERROR_NOTIFICATION_DURATION),
  warning: (title: string, message?: string) => add('warning', title, message),
  info: (title: string, message?: string) => add('info', title, message),
  /** A notice kept until the user dismisses it: for news the user must not miss while the editor starts. */
  kept: (type: NotificationType, title: string, message?: string) => add(type, title, message, 0),
  /** A notice with a button, kept until the user presses it or dismisses the notice. */
  offer: (type: NotificationType, title: string, message: string | undefined, action: NotificationAction) => add(type, title, message, 0, action),
};
