// The workbench's head: the title (renamed in place), the counts, the progress of an AI run, what
// a read-only review can do, and the buttons of the review's actions.
import { getBridge } from '../bridge/bridge';
import type { Progress } from './analyzeRun';
import { countAnalyzed, type Review } from './model';
import { TitleEditor, type TitleEdit } from './TitleEditor';

export type HeaderDialog = 'import' | 'handout' | 'share' | 'results';

interface Props {
  review: Review;
  /** A file of the review folder, or the device's kept copy: nothing here changes the review. */
  readOnly: boolean;
  keptCopy: boolean;
  titleEdit: TitleEdit;
  progress: Progress | null;
  stopping: boolean;
  analyzing: boolean;
  onStop: () => void;
  onLecture: () => void;
  onOpen: (dialog: HeaderDialog) => void;
  onExportJson: () => void;
  onSaveLocal: () => void;
  onAnalyzeAll: () => void;
}

export function WorkbenchHeader({
  review,
  readOnly,
  keptCopy,
  titleEdit,
  progress,
  stopping,
  analyzing,
  onStop,
  onLecture,
  onOpen,
  onExportJson,
  onSaveLocal,
  onAnalyzeAll,
}: Props) {
  return (
    <header class="rd-head">
      <div class="rd-head-main">
        {readOnly ? <h1 class="rd-title is-static">{review.title}</h1> : <TitleEditor title={review.title} edit={titleEdit} />}
        <div class="rd-counts muted tiny">
          {review.questions.length} 题 · {review.passages.length} 篇原文 · {countAnalyzed(review)} 题已讲评
        </div>
        {progress && (
          <div class="rd-progress" role="status">
            <span class="rd-progress-bar" aria-hidden="true">
              <span style={{ width: `${progress.total ? (100 * progress.done) / progress.total : 0}%` }} />
            </span>
            <span>
              正在讲评 {progress.done} / {progress.total} 题{stopping ? '，这一步写完就停' : ''}
            </span>
            <button type="button" class="btn btn-quiet btn-sm" disabled={stopping} onClick={onStop}>
              停止
            </button>
          </div>
        )}
        {readOnly && (
          <div class="rd-local-note">
            {keptCopy
              ? '本机保存的副本：讲评服务暂时连不上，可以查看和上课；编辑、AI 讲评和分享需要联网。'
              : '本机文件：可以查看和上课；AI 讲评、分享和重命名需要联网，在「我的讲评」里进行。'}
          </div>
        )}
      </div>
      <div class="rd-actions">
        <button type="button" class="btn btn-ghost btn-sm" title="F5" onClick={onLecture}>
          上课
        </button>
        {!readOnly && (
          <>
            <button type="button" class="btn btn-ghost btn-sm" onClick={() => onOpen('import')}>
              导入试卷
            </button>
            <button type="button" class="btn btn-ghost btn-sm" onClick={onExportJson}>
              导出 JSON
            </button>
            <button type="button" class="btn btn-ghost btn-sm" onClick={() => onOpen('handout')}>
              导出讲义
            </button>
            {getBridge() && (
              <button type="button" class="btn btn-ghost btn-sm" onClick={onSaveLocal}>
                保存到本机
              </button>
            )}
            <button type="button" class="btn btn-ghost btn-sm" onClick={() => onOpen('share')}>
              分享
            </button>
            <button type="button" class="btn btn-ghost btn-sm" onClick={() => onOpen('results')}>
              录入成绩
            </button>
            <button type="button" class="btn btn-primary btn-sm" disabled={analyzing} onClick={onAnalyzeAll}>
              {analyzing ? '讲评中…' : 'AI 讲评全部'}
            </button>
          </>
        )}
      </div>
    </header>
  );
}
