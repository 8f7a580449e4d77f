// The desktop's answer to a service it cannot reach: the review folder instead of an error.
import { isDesktopHost } from '../bridge/bridge';
import { useAuth } from '../client/session';
import { Link } from '../frame/Link';
import { useLocationPath } from '../frame/router';
import { isLocalPath } from '../frame/routes';
import './local.css';

export const OFFLINE_DESKTOP_TEXT = '讲评服务暂时连不上。可以先打开本机讲评上课，联网后再同步到云端。';
// A browser has no review folder to offer, so it says only what is wrong.
export const OFFLINE_BROWSER_TEXT = '讲评服务暂时连不上，请检查网络后重试。';

export function OfflineNote() {
  const { offline, refresh } = useAuth();
  const path = useLocationPath();
  if (!offline || !isDesktopHost() || isLocalPath(path)) return null;
  return <OfflineNoteView desktop onRetry={() => void refresh()} />;
}

/** The note itself, for a screen whose own request found the service gone. */
export function OfflineNoteView(props: { desktop: boolean; busy?: boolean; class?: string; onRetry(): void }) {
  return (
    <div class={props.class ? `offline-note ${props.class}` : 'offline-note'} role="status">
      <span class="offline-note-text">{props.desktop ? OFFLINE_DESKTOP_TEXT : OFFLINE_BROWSER_TEXT}</span>
      {props.desktop && (
        <Link href="/local" class="btn btn-primary btn-sm">
          本机讲评
        </Link>
      )}
      <button type="button" class="btn btn-ghost btn-sm" disabled={props.busy} onClick={props.onRetry}>
        {props.busy ? '连接中…' : '重试连接'}
      </button>
    </div>
  );
}
