// The desktop's answer to a service it cannot reach: the review folder instead of an error.
import { isDesktopHost } from '../bridge/bridge';
import { useAuth } from '../client/session';
import { Link } from '../frame/Link';
import { useLocationPath } from '../frame/router';
import { isLocalPath } from '../frame/routes';
import './local.css';

export function OfflineNote() {
  const { offline, refresh } = useAuth();
  const path = useLocationPath();
  if (!offline || !isDesktopHost() || isLocalPath(path)) return null;
  return (
    <div class="offline-note" role="status">
      <span class="offline-note-text">讲评服务暂时连不上。可以先打开本机讲评上课，联网后再同步到云端。</span>
      <Link href="/local" class="btn btn-primary btn-sm">
        本机讲评
      </Link>
      <button type="button" class="btn btn-ghost btn-sm" onClick={() => void refresh()}>
        重试连接
      </button>
    </div>
  );
}
