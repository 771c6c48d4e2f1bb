export * from './notification-store';
export { ToastContainer, ToastItem, type ToastItemProps } from './ToastContainer';
