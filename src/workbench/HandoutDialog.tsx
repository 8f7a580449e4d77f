// "导出讲义": the review as a Word or PDF handout, the students' copy or the teacher's, its first
// page previewed, saved through the same download path as "导出 JSON".
import { useEffect, useState } from 'preact/hooks';
import { apiRequest, downloadFile, errorText } from '../client/api';
import { DEFAULT_HANDOUT, handoutFileName, handoutPath, type HandoutChoice, type HandoutSource } from './handout';
import './questions.css';

interface Props {
  source: HandoutSource;
  title: string;
  onDone: (text: string, kind: 'ok' | 'bad') => void;
  onClose: () => void;
}

const PARTS: { key: 'vocab' | 'sentences' | 'stats' | 'notes'; label: string; teacherOnly: boolean }[] = [
  { key: 'vocab', label: '词汇表', teacherOnly: false },
  { key: 'sentences', label: '长难句', teacherOnly: false },
  { key: 'stats', label: '班级作答数据', teacherOnly: true },
  { key: 'notes', label: '我的补充', teacherOnly: true },
];

export function HandoutDialog({ source, title, onDone, onClose }: Props) {
  const [choice, setChoice] = useState<HandoutChoice>(DEFAULT_HANDOUT);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !busy && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, busy]);

  // The first page as the chosen copy prints it; a newer choice cancels the older picture.
  const [preview, setPreview] = useState<{ url: string } | { error: string } | null>(null);
  const { copy, vocab, sentences, stats, notes } = choice;
  const where = 'reviewId' in source ? `r${source.reviewId}` : `s${source.shareToken}`;
  useEffect(() => {
    const stop = new AbortController();
    let url = '';
    setPreview(null);
    apiRequest<Response>(handoutPath(source, { ...choice, format: 'pdf' }, 'png'), { raw: true, signal: stop.signal })
      .then((res) => res.blob())
      .then((blob) => {
        if (stop.signal.aborted) return;
        url = URL.createObjectURL(blob);
        setPreview({ url });
      })
      .catch((err) => {
        if (!stop.signal.aborted) setPreview({ error: errorText(err) });
      });
    return () => {
      stop.abort();
      if (url) URL.revokeObjectURL(url);
    };
  }, [where, copy, vocab, sentences, stats, notes]);

  const set = <K extends keyof HandoutChoice>(key: K, value: HandoutChoice[K]) => setChoice((c) => ({ ...c, [key]: value }));

  const exportIt = async () => {
    setBusy(true);
    try {
      await downloadFile(handoutPath(source, choice), handoutFileName(title, choice.copy, choice.format));
      onDone('已导出讲义', 'ok');
      onClose();
    } catch (err) {
      onDone(errorText(err), 'bad');
    } finally {
      setBusy(false);
    }
  };

  const teacher = choice.copy === 'teacher';
  return (
    <div class="rd-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div class="card rd-dialog rd-handout" role="dialog" aria-modal="true" aria-label="导出讲义">
        <h3 class="rd-dialog-title">导出讲义</h3>
        <fieldset class="rd-handout-group">
          <legend>版本</legend>
          <label>
            <input type="radio" name="handout-copy" checked={!teacher} onChange={() => set('copy', 'student')} />
            学生版
          </label>
          <label>
            <input type="radio" name="handout-copy" checked={teacher} onChange={() => set('copy', 'teacher')} />
            教师版
          </label>
        </fieldset>
        <fieldset class="rd-handout-group">
          <legend>格式</legend>
          <label>
            <input type="radio" name="handout-format" checked={choice.format === 'docx'} onChange={() => set('format', 'docx')} />
            Word
          </label>
          <label>
            <input type="radio" name="handout-format" checked={choice.format === 'pdf'} onChange={() => set('format', 'pdf')} />
            PDF
          </label>
        </fieldset>
        <fieldset class="rd-handout-group">
          <legend>内容</legend>
          {PARTS.map((p) => (
            <label key={p.key} class={p.teacherOnly && !teacher ? 'muted' : undefined}>
              <input
                type="checkbox"
                checked={choice[p.key]}
                disabled={p.teacherOnly && !teacher}
                onChange={(e) => set(p.key, e.currentTarget.checked)}
              />
              {p.label}
            </label>
          ))}
        </fieldset>
        <div class="rd-handout-preview">
          {preview === null ? (
            <span class="muted tiny">正在生成预览…</span>
          ) : 'url' in preview ? (
            <img src={preview.url} alt="讲义第一页预览" />
          ) : (
            <span class="muted tiny">{preview.error}</span>
          )}
        </div>
        <p class="muted tiny">
          {teacher
            ? '教师版在每题下附答案、考点、讲评、干扰项与教学建议，文末附答案速查表。'
            : '学生版只有原文、题目、词汇与长难句，不含答案与讲评，文末附错题整理表。'}
        </p>
        <div class="rd-edit-actions">
          {busy && (
            <span class="muted tiny" role="status">
              正在生成讲义…
            </span>
          )}
          <span class="rd-edit-gap" />
          <button type="button" class="btn btn-ghost btn-sm" disabled={busy} onClick={onClose}>
            取消
          </button>
          <button type="button" class="btn btn-primary btn-sm" disabled={busy} onClick={() => void exportIt()}>
            {busy ? '生成中…' : '导出'}
          </button>
        </div>
      </div>
    </div>
  );
}
