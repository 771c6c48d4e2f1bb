import { Button, Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/ui';
import { answerCloseQuestion, useCloseQuestionStore } from '@/state/close-question';

/** "Save changes?" while the window is being closed with work not written to a project file. */
export function CloseQuestionDialog() {
  const { asking, saving, projectName } = useCloseQuestionStore();
  if (!asking) return null;
  return (
    <Dialog open onOpenChange={(open) => !open && !saving && answerCloseQuestion('cancel')}>
      <DialogContent className="max-w-md bg-background-secondary" data-testid="close-question">
        <DialogHeader>
          <DialogTitle>Save changes?</DialogTitle>
          <DialogDescription>
            {`"${projectName}" has changes that are not saved to a project file. If you don't save, they stay in the autosave and are offered when the editor opens again.`}
          </DialogDescription>
        </DialogHeader>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" disabled={saving} onClick={() => answerCloseQuestion('cancel')}>
            Cancel
          </Button>
          <Button variant="ghost" disabled={saving} onClick={() => answerCloseQuestion('discard')}>
            Don&apos;t save
          </Button>
          <Button disabled={saving} onClick={() => answerCloseQuestion('save')}>
            {saving ? 'Saving...' : 'Save'}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
