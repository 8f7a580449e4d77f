// FIXME: stands in for the source import panel until it lands; it keeps that panel's contract
// (open while mounted, close, done with a new review) so the workbench needs no change then.
import { useEffect } from 'preact/hooks';
import type { Review } from './model';

export interface ImportPanelProps {
  reviewId: number;
  hasContent: boolean;
  onClose: () => void;
  onDone: (review: Review) => void;
}

export function ImportPanel({ hasContent, onClose }: ImportPanelProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div class="rd-import-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="rd-import card card-pad" role="dialog" aria-modal="true" aria-label="导入试卷">
        <h3>导入试卷</h3>
        <p class="muted">
          {hasContent ? '导入新的试卷会替换这份讲评的原文和题目。' : '这份讲评还没有原文和题目。'}
          试卷导入即将开放，现在可以在「我的讲评」里导入 JSON 讲评文件。
        </p>
        <div class="rd-import-actions">
          <button type="button" class="btn btn-ghost btn-sm" onClick={onClose}>
            关闭
          </button>
        </div>
      </div>
    </div>
  );
}
