export function LoadingScreen({ message }: { message: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center bg-background" role="status">
      <div className="h-10 w-10 animate-spin rounded-full border-2 border-primary border-t-transparent" />
      <p className="mt-3 text-sm text-text-secondary">{message}</p>
    </div>
  );
}
