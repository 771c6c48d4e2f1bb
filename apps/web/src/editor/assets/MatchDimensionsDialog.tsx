/** Asked before the first media clip when the video's size differs from the project's. */
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/ui';
import { aspectRatio } from './media-library-model';

export interface MatchDimensionsDialogProps {
  isOpen: boolean;
  videoWidth: number;
  videoHeight: number;
  currentWidth: number;
  currentHeight: number;
  onConfirm: () => void;
  onCancel: () => void;
}

function SizeBox({ title, width, height }: { title: string; width: number; height: number }) {
  return (
    <div className="flex-1 rounded border border-border p-3">
      <div className="text-xs font-semibold text-text-secondary">{title}</div>
      <div className="mt-1 font-mono text-sm">
        {width} × {height}
      </div>
      <div className="text-[11px] text-text-muted">Aspect Ratio: {aspectRatio(width, height)}</div>
    </div>
  );
}

export function MatchDimensionsDialog({ isOpen, videoWidth, videoHeight, currentWidth, currentHeight, onConfirm, onCancel }: MatchDimensionsDialogProps) {
  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent className="max-w-md" data-testid="match-dimensions-dialog">
        <DialogHeader>
          <DialogTitle>Match Video Dimensions?</DialogTitle>
          <DialogDescription>The video you&apos;re adding has different dimensions than your current project settings.</DialogDescription>
        </DialogHeader>
        <div className="flex gap-2">
          <SizeBox title="Video Dimensions" width={videoWidth} height={videoHeight} />
          <SizeBox title="Current Project" width={currentWidth} height={currentHeight} />
        </div>
        <p className="text-xs text-text-muted">
          Match the project dimensions to this video for a clean fit, or keep the current canvas — your video will be placed at its original size so you can resize it freely.
        </p>
        <DialogFooter>
          <Button variant="outline" size="sm" onClick={onCancel}>
            Keep Current
          </Button>
          <Button size="sm" onClick={onConfirm}>
            Match Video
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
