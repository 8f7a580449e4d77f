// "录入成绩": the class's results pasted from a marking system, checked line by line before any
// of them is stored.
import { useEffect, useState } from 'preact/hooks';
import { parseClassTable, type StatsUpdate } from './edits';
import type { Review } from './model';

interface Props {
  review: Review;
  onSave: (updates: StatsUpdate[]) => Promise<boolean>;
  onClose: () => void;
}

export function ResultsDialog({ review, onSave, onClose }: Props) {
  const [value, setValue] = useState('');
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const save = async () => {
    const got = parseClassTable(value, review.questions);
    if (!got.ok) return setProblem(got.error);
    setProblem('');
    setBusy(true);
    const ok = await onSave(got.updates);
    setBusy(false);
    if (ok) onClose();
  };

  return (
    <div class="rd-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="card rd-dialog" role="dialog" aria-modal="true" aria-label="录入成绩">
        <h3 class="rd-dialog-title">录入成绩</h3>
        <p class="muted tiny">
          从阅卷系统复制表格粘贴到这里：每行一道题，先写题号，再写各选项的人数或百分比（按 A、B、C、D 的顺序，或按表头）；
          用单词作答的题只写一个错误率。支持制表符或逗号分隔，可以带中文表头。
        </p>
        <textarea
          class="input rd-results-text"
          aria-label="成绩表"
          placeholder={'题号\tA\tB\tC\tD\n21\t5\t30\t8\t5\n22\t12%\t60%\t20%\t8%\n56\t35'}
          value={value}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
        {problem && (
          <p class="rd-edit-problem" role="alert">
            {problem}
          </p>
        )}
        <div class="rd-edit-actions">
          <span class="rd-edit-gap" />
          <button type="button" class="btn btn-ghost btn-sm" onClick={onClose}>
            取消
          </button>
          <button type="button" class="btn btn-primary btn-sm" disabled={busy || value.trim() === ''} onClick={() => void save()}>
            {busy ? '正在保存…' : '保存成绩'}
          </button>
        </div>
      </div>
    </div>
  );
}
