import { useState } from 'react';
import { CircleAlert, CircleCheck, Cloud, HardDrive, Upload } from 'lucide-react';
import {
  Button,
  Dialog,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  mergeClassNames,
} from '@/ui';
import { TEMPLATE_CATEGORIES } from '@/services/templates/project-templates';
import { saveProjectAsTemplate, validateSaveTemplateForm } from './save-template';

export interface SaveTemplateDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

const SAVED_CLOSE_DELAY_MS = 1500;

function RequiredMark() {
  return <span className="text-[#f87171]">*</span>;
}

export function SaveTemplateDialog({ isOpen, onClose }: SaveTemplateDialogProps) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [tags, setTags] = useState('');
  const [author, setAuthor] = useState('');
  const [category, setCategory] = useState('custom');
  const [location, setLocation] = useState<'cloud' | 'local'>('cloud');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);

  const save = async () => {
    const problem = validateSaveTemplateForm({ name, description });
    if (problem) {
      setError(problem);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await saveProjectAsTemplate({ name, description, tags, author, category, location });
      setSaved(true);
      window.setTimeout(() => {
        onClose();
        setSaved(false);
        setName('');
        setDescription('');
        setTags('');
        setAuthor('');
        setCategory('custom');
      }, SAVED_CLOSE_DELAY_MS);
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Failed to save template');
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md bg-background-secondary">
        <DialogHeader>
          <DialogTitle>Save as Template</DialogTitle>
        </DialogHeader>
        <div className="flex flex-col gap-4">
          <label className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">
              Template Name <RequiredMark />
            </span>
            <Input value={name} maxLength={50} placeholder="My Awesome Template" onChange={(event) => setName(event.target.value)} />
            <span className="text-[11px] text-text-muted">{name.length}/50 characters</span>
          </label>
          <label className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">
              Description <RequiredMark />
            </span>
            <textarea
              rows={4}
              maxLength={500}
              value={description}
              placeholder="Describe what this template is for and how to use it..."
              onChange={(event) => setDescription(event.target.value)}
              className="w-full resize-none rounded-md border border-input bg-background px-3 py-2 text-sm placeholder:text-text-muted"
            />
            <span className="text-[11px] text-text-muted">{description.length}/500 characters</span>
          </label>
          <div className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">Category</span>
            <Select value={category} onValueChange={setCategory}>
              <SelectTrigger aria-label="Category">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {TEMPLATE_CATEGORIES.map((entry) => (
                  <SelectItem key={entry.id} value={entry.id}>
                    {entry.name}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <label className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">Tags (comma-separated)</span>
            <Input value={tags} placeholder="intro, animated, youtube" onChange={(event) => setTags(event.target.value)} />
          </label>
          <label className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">Author Name</span>
            <Input value={author} placeholder="Your name or username" onChange={(event) => setAuthor(event.target.value)} />
          </label>
          <div className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">Save Location</span>
            <div className="grid grid-cols-2 gap-2">
              {(['cloud', 'local'] as const).map((option) => {
                const Icon = option === 'cloud' ? Cloud : HardDrive;
                return (
                  <button
                    key={option}
                    type="button"
                    onClick={() => setLocation(option)}
                    aria-pressed={location === option}
                    className={mergeClassNames(
                      'inline-flex items-center justify-center gap-2 rounded-md border px-3 py-2 text-sm',
                      location === option ? 'border-primary bg-primary/10 text-primary' : 'border-border text-text-secondary hover:text-text-primary',
                    )}
                  >
                    <Icon size={14} />
                    {option === 'cloud' ? 'Cloud' : 'Local'}
                  </button>
                );
              })}
            </div>
            <span className="text-[11px] text-text-muted">
              {location === 'cloud' ? 'Saved to cloud and accessible from any device' : 'Saved locally in your browser storage'}
            </span>
          </div>
          {saved && (
            <div className="flex items-center gap-2 rounded-md border border-[#22c55e]/30 bg-[#22c55e]/10 p-2 text-sm text-[#4ade80]">
              <CircleCheck size={14} />
              Template saved successfully!
            </div>
          )}
          {error && (
            <div className="flex items-center gap-2 rounded-md border border-[#ef4444]/30 bg-[#ef4444]/10 p-2 text-sm text-[#f87171]">
              <CircleAlert size={14} />
              {error}
            </div>
          )}
        </div>
        <DialogFooter className="gap-2">
          <Button variant="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={saving || !name.trim() || !description.trim()} onClick={() => void save()}>
            {saving ? (
              <>
                <span className="h-4 w-4 animate-spin rounded-full border-2 border-white/40 border-t-white" />
                Saving...
              </>
            ) : (
              <>
                <Upload size={14} />
                Save Template
              </>
            )}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
