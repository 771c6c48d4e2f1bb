import { useEffect, useState, type ReactNode } from 'react';
import { CircleAlert, Clock, Download, ExternalLink, LoaderCircle, Play } from 'lucide-react';
import {
  formatShareSize,
  formatShareTimeRemaining,
  getShareDownloadUrl,
  getShareInfo,
  isShareExpired,
  type ShareInfo,
} from '@/services/share/share-client';

type PageState = 'loading' | 'not-found' | 'expired' | 'error' | 'ready';

const STRONG_BUTTON =
  'inline-flex items-center gap-2 rounded-lg bg-primary px-6 py-3 font-bold text-white transition-colors hover:bg-primary-hover';

function openEditor() {
  window.location.hash = '#/editor';
}

function MessageState({ icon, heading, text, action }: { icon: ReactNode; heading: string; text: string; action: ReactNode }) {
  return (
    <div className="flex min-h-full items-center justify-center bg-background p-6">
      <div className="flex max-w-md flex-col items-center gap-6 text-center">
        <div className="flex h-20 w-20 items-center justify-center rounded-full bg-background-tertiary text-text-muted">{icon}</div>
        <h1 className="text-2xl font-bold text-text-primary">{heading}</h1>
        <p className="text-text-secondary">{text}</p>
        {action}
      </div>
    </div>
  );
}

const CreateButton = () => (
  <button type="button" className={STRONG_BUTTON} onClick={openEditor}>
    <ExternalLink size={18} />
    Create Your Own Video
  </button>
);

export function SharedVideoPage({ shareId }: { shareId: string }) {
  const [state, setState] = useState<PageState>('loading');
  const [info, setInfo] = useState<ShareInfo | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    let cancelled = false;
    setState('loading');
    getShareInfo(shareId)
      .then((record) => {
        if (cancelled) return;
        if (!record) setState('not-found');
        else if (isShareExpired(record.expiresAt)) setState('expired');
        else {
          setInfo(record);
          setState('ready');
        }
      })
      .catch((failure: unknown) => {
        if (cancelled) return;
        const message = failure instanceof Error ? failure.message : '';
        if (message.includes('expired')) setState('expired');
        else {
          setError(message || 'Failed to load share');
          setState('error');
        }
      });
    return () => {
      cancelled = true;
    };
  }, [shareId]);

  if (state === 'loading') {
    return (
      <div className="flex min-h-full flex-col items-center justify-center gap-4 bg-background">
        <LoaderCircle size={48} className="animate-spin text-primary" />
        <p className="text-text-muted">Loading video...</p>
      </div>
    );
  }
  if (state === 'not-found') {
    return (
      <MessageState
        icon={<CircleAlert size={40} />}
        heading="Video Not Found"
        text="This video doesn't exist or the link is invalid."
        action={<CreateButton />}
      />
    );
  }
  if (state === 'expired') {
    return (
      <MessageState
        icon={<Clock size={40} />}
        heading="Link Expired"
        text="This share link has expired. Share links are only valid for 24 hours."
        action={<CreateButton />}
      />
    );
  }
  if (state === 'error' || !info) {
    return (
      <MessageState
        icon={<CircleAlert size={40} />}
        heading="Error"
        text={error || 'Something went wrong'}
        action={
          <button type="button" className={STRONG_BUTTON} onClick={() => window.location.reload()}>
            Try Again
          </button>
        }
      />
    );
  }

  const fileUrl = getShareDownloadUrl(shareId);
  return (
    <div className="flex min-h-full justify-center overflow-auto bg-background">
      <div className="flex w-full max-w-4xl flex-col gap-8 px-6 py-12">
        <h1 className="text-center text-2xl font-bold text-text-primary">{info.filename || 'Shared Video'}</h1>
        <div className="flex items-center justify-center gap-4 text-sm text-text-muted">
          <span>{formatShareSize(info.size)}</span>
          <span>•</span>
          <span className="inline-flex items-center gap-1">
            <Clock size={14} />
            {formatShareTimeRemaining(info.expiresAt)}
          </span>
        </div>
        <div className="aspect-video overflow-hidden rounded-xl bg-black shadow-2xl">
          <video className="h-full w-full" src={fileUrl} controls>
            Your browser does not support the video tag.
          </video>
        </div>
        <div className="flex justify-center gap-4">
          <a className={STRONG_BUTTON} href={fileUrl} download={info.filename}>
            <Download size={18} />
            Download
          </a>
          <button
            type="button"
            className="inline-flex items-center gap-2 rounded-lg border border-border bg-background-secondary px-6 py-3 font-medium text-text-primary transition-colors hover:bg-background-tertiary"
            onClick={openEditor}
          >
            <Play size={18} />
            Create Your Own
          </button>
        </div>
        <p className="text-center text-xs text-text-muted">
          Made with{' '}
          <a href="#/editor" className="text-primary hover:underline">
            Vexmoor Editor
          </a>
        </p>
      </div>
    </div>
  );
}
