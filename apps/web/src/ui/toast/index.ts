export * from './notification-store';
export { ToastContainer, ToastItem, countdownPercent, type ToastItemProps } from './ToastContainer';
