// "分享": the teacher chooses whether the link carries her class's results and her notes before
// the service makes it. Off unless she ticks it, since a colleague's class is another class.
import { useState } from 'preact/hooks';
import { apiRequest, errorText } from '../client/api';
import type { Id } from './model';
import { copyText } from './clipboard';

interface Props {
  reviewId: Id;
  onDone: (text: string, tone: 'ok' | 'bad') => void;
  onClose: () => void;
}

export function ShareDialog({ reviewId, onDone, onClose }: Props) {
  const [withClass, setWithClass] = useState(false);
  const [busy, setBusy] = useState(false);

  const share = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const data = await apiRequest<{ url?: unknown } | null>(`/api/reviews/${reviewId}/share`, {
        method: 'POST',
        body: { includeClass: withClass },
      });
      await copyText(typeof data?.url === 'string' ? data.url : String(data?.url ?? ''));
      onDone(withClass ? '分享链接已复制（含本班成绩与我的补充）' : '分享链接已复制', 'ok');
      onClose();
    } catch (err) {
      onDone(errorText(err), 'bad');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="rd-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div class="card rd-dialog rd-share" role="dialog" aria-modal="true" aria-label="分享讲评">
        <h3 class="rd-dialog-title">分享讲评</h3>
        <p class="muted tiny">同事打开链接即可预览，登录后可导入一份到自己的讲评。</p>
        <label class="rd-share-option">
          <input type="checkbox" checked={withClass} disabled={busy} onChange={(e) => setWithClass(e.currentTarget.checked)} />
          包含本班成绩与我的补充
        </label>
        <p class="muted tiny">
          {withClass ? '链接会带上各题的本班作答数据和「我的补充」。' : '不勾选时，链接只带原文、题目与讲评，不含本班成绩和「我的补充」。'}
        </p>
        <div class="rd-edit-actions">
          <span class="rd-edit-gap" />
          <button type="button" class="btn btn-ghost btn-sm" disabled={busy} onClick={onClose}>
            取消
          </button>
          <button type="button" class="btn btn-primary btn-sm" disabled={busy} onClick={() => void share()}>
            {busy ? '处理中…' : '复制分享链接'}
          </button>
        </div>
      </div>
    </div>
  );
}
