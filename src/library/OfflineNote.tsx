// The desktop's answer to a service it cannot reach: the review folder instead of an error.
import { isDesktopHost } from '../bridge/bridge';
import { useAuth } from '../client/session';
import { Link } from '../frame/Link';
import { useLocationPath } from '../frame/router';
import { workerWanted } from '../frame/appWorker';
import { isLocalPath, matchRoute } from '../frame/routes';
import { useKeptEntries } from './keptReviews';
import './local.css';

export const OFFLINE_DESKTOP_TEXT = '讲评服务暂时连不上。可以先打开本机讲评上课，联网后再同步到云端。';
// A browser that kept reviews offers them; one without says only what is wrong.
export const OFFLINE_KEPT_TEXT = '讲评服务暂时连不上。打开过的讲评存在这台电脑上，可以先在本机讲评里上课。';
export const OFFLINE_BROWSER_TEXT = '讲评服务暂时连不上，请检查网络后重试。';

export function OfflineNote() {
  const { offline, refresh } = useAuth();
  const path = useLocationPath();
  const browser = workerWanted();
  const kept = useKeptEntries(offline && browser);
  // A review drawn from its kept copy says so itself.
  if (!offline || isLocalPath(path) || (browser && matchRoute(path)?.route.name === 'review')) return null;
  if (!isDesktopHost() && !browser) return null;
  return <OfflineNoteView desktop={isDesktopHost()} kept={(kept?.length ?? 0) > 0} onRetry={() => void refresh()} />;
}

/** The note itself, for a screen whose own request found the service gone. */
export function OfflineNoteView(props: { desktop: boolean; kept?: boolean; busy?: boolean; class?: string; onRetry(): void }) {
  const text = props.desktop ? OFFLINE_DESKTOP_TEXT : props.kept ? OFFLINE_KEPT_TEXT : OFFLINE_BROWSER_TEXT;
  return (
    <div class={props.class ? `offline-note ${props.class}` : 'offline-note'} role="status">
      <span class="offline-note-text">{text}</span>
      {(props.desktop || props.kept) && (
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
