// The import panel over the workbench: a paper comes in as a file or as pasted text, the service
// splits it, and the draft replaces the review's passages and questions. A request keeps running
// when the panel closes, and its review still reaches the workbench.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useToast } from '../frame/toast';
import type { Review, SplitDraft } from '../workbench/model';
import {
  ACCEPTED_FILES,
  firstFile,
  PROGRESS_EVERY_MS,
  previewLine,
  rowView,
  saveDraft,
  saveLabel,
  splitPasted,
  TYPE_CHOICES,
  uploadPaper,
  type ImportSteps,
} from './importPanel';
import './importPanel.css';

export interface ImportPanelProps {
  reviewId: number;
  hasContent: boolean;
  /** `idle`: no upload, split or apply of the panel is running, so nothing of it can still land. */
  onClose: (idle: boolean) => void;
  onDone: (review: Review) => void;
  /** How often an upload's progress is asked for. */
  progressEveryMs?: number;
}

type Tab = 'upload' | 'paste';

export function ImportPanel({ reviewId, hasContent, onClose, onDone, progressEveryMs = PROGRESS_EVERY_MS }: ImportPanelProps) {
  const toast = useToast();
  const [tab, setTab] = useState<Tab>('upload');
  const [paste, setPaste] = useState('');
  const [type, setType] = useState('');
  const [status, setStatus] = useState('');
  const [draft, setDraft] = useState<SplitDraft | null>(null);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const pressedBackdrop = useRef(false);

  // Runs outlive the panel: they read the latest values here and stop touching its state once
  // it is gone, while the toasts and the done callback still go through.
  const live = useRef({ paste, type, busy: false, mounted: true, onDone });
  live.current.paste = paste;
  live.current.type = type;
  live.current.onDone = onDone;
  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
    };
  }, []);
  const show = (fn: () => void) => live.current.mounted && fn();
  const steps: ImportSteps = {
    reviewId,
    toast,
    progressEveryMs,
    paste: () => live.current.paste,
    type: () => live.current.type,
    busy: () => live.current.busy,
    setBusy: (text) => {
      live.current.busy = text !== '';
      show(() => setStatus(text));
    },
    showDraft: (d, all) =>
      show(() => {
        setDraft(d);
        setSelected(all);
      }),
    showText: (text) =>
      show(() => {
        setPaste(text);
        setTab('paste');
      }),
    done: (review) => live.current.onDone(review),
  };

  // From the panel's first frame: an Escape pressed as soon as it shows closes it too.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose(!live.current.busy);
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  const toggle = (i: number) =>
    setSelected((s) => {
      const next = new Set(s);
      if (!next.delete(i)) next.add(i);
      return next;
    });

  const busy = status !== '';

  return (
    <div
      class="imp-backdrop"
      // Only a click that also began on the backdrop closes: a text selection in the paste box
      // that ends outside the card must not throw the pasted paper away.
      onPointerDown={(e) => (pressedBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => e.target === e.currentTarget && pressedBackdrop.current && onClose(!live.current.busy)}
      // A file let go beside the drop zone must not make the window open it instead.
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => e.preventDefault()}
    >
      <div class="imp-card" role="dialog" aria-modal="true" aria-labelledby="imp-title">
        <div class="imp-head">
          <h2 id="imp-title" class="imp-title">
            导入试卷
          </h2>
          <button type="button" class="btn btn-ghost btn-sm" onClick={() => onClose(!live.current.busy)}>
            关闭
          </button>
        </div>
        {draft ? (
          <Preview
            draft={draft}
            hasContent={hasContent}
            selected={selected}
            busy={busy}
            onToggle={toggle}
            onBack={() => setDraft(null)}
            onSave={() => saveDraft(steps, draft, selected)}
          />
        ) : (
          <>
            <TabSwitch tab={tab} onTab={setTab} />
            {tab === 'upload' ? <UploadTab onFile={(file) => uploadPaper(steps, file)} /> : <PasteTab paste={paste} onPaste={setPaste} />}
            <SplitRow type={type} onType={setType} status={status} onStart={() => splitPasted(steps)} />
          </>
        )}
        {busy && <div class="imp-status muted tiny">{status}</div>}
      </div>
    </div>
  );
}

function TabSwitch({ tab, onTab }: { tab: Tab; onTab: (tab: Tab) => void }) {
  return (
    <div class="imp-tabs" role="group" aria-label="导入方式">
      {(['upload', 'paste'] as const).map((t) => (
        <button
          key={t}
          type="button"
          class={`btn btn-sm ${tab === t ? 'btn-primary' : 'btn-ghost'}`}
          aria-pressed={tab === t}
          onClick={() => onTab(t)}
        >
          {t === 'upload' ? '上传文件' : '粘贴文字'}
        </button>
      ))}
    </div>
  );
}

/** A file chosen, or dropped on the zone. */
function UploadTab({ onFile }: { onFile: (file: File | null) => void }) {
  const [dragOver, setDragOver] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  return (
    <div class="imp-upload">
      <div
        class={`imp-drop${dragOver ? ' is-over' : ''}`}
        role="button"
        tabIndex={0}
        data-testid="drop-zone"
        onClick={() => picker.current?.click()}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            picker.current?.click();
          }
        }}
        onDragEnter={(e) => {
          e.preventDefault();
          setDragOver(true);
        }}
        onDragOver={(e) => {
          e.preventDefault();
          if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
          setDragOver(true);
        }}
        onDragLeave={(e) => {
          const to = e.relatedTarget as Node | null;
          if (!to || !e.currentTarget.contains(to)) setDragOver(false);
        }}
        onDrop={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setDragOver(false);
          onFile(firstFile(e.dataTransfer?.files));
        }}
      >
        <div class="imp-drop-main">点击选择文件，或拖到这里</div>
        <div class="imp-drop-sub">支持 md / txt / docx / PDF / 图片（拍照件走 OCR）</div>
      </div>
      <input
        ref={picker}
        type="file"
        accept={ACCEPTED_FILES}
        hidden
        data-testid="file-picker"
        onChange={(e) => {
          const input = e.currentTarget;
          const file = firstFile(input.files);
          // Cleared at once, so choosing the same file again is a change too.
          input.value = '';
          onFile(file);
        }}
      />
      <p class="imp-note">文件在讲评服务上转成文字，不会发给第三方。</p>
    </div>
  );
}

function PasteTab({ paste, onPaste }: { paste: string; onPaste: (text: string) => void }) {
  return (
    <label class="field imp-paste">
      <span class="field-label">试卷原文（含题号与选项）</span>
      <textarea
        class="input imp-textarea"
        value={paste}
        placeholder="把整份试卷的文字粘贴进来，包含题号、选项与答案（有就带上）"
        onInput={(e) => onPaste(e.currentTarget.value)}
      />
    </label>
  );
}

/** Under either tab: the preferred type, and the start, which shows the busy line while busy. */
function SplitRow({
  type,
  onType,
  status,
  onStart,
}: {
  type: string;
  onType: (type: string) => void;
  status: string;
  onStart: () => void;
}) {
  return (
    <div class="imp-foot">
      <label class="field">
        <span class="field-label">优先题型</span>
        <select class="input imp-type" value={type} onChange={(e) => onType(e.currentTarget.value)}>
          {TYPE_CHOICES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" class="btn btn-primary" disabled={status !== ''} onClick={onStart}>
        {status !== '' ? status : '开始切分'}
      </button>
    </div>
  );
}

interface PreviewProps {
  draft: SplitDraft;
  hasContent: boolean;
  selected: ReadonlySet<number>;
  busy: boolean;
  onToggle: (i: number) => void;
  onBack: () => void;
  onSave: () => void;
}

function Preview({ draft, hasContent, selected, busy, onToggle, onBack, onSave }: PreviewProps) {
  return (
    <div class="imp-preview">
      <p class="imp-line">{previewLine(draft, hasContent)}</p>
      {draft.notes && <p class="imp-notes">模型提示：{draft.notes}</p>}
      <ul class="imp-rows">
        {draft.questions.map((q, i) => {
          const row = rowView(q);
          return (
            <li key={i}>
              <label class={`imp-row${selected.has(i) ? ' is-on' : ''}`}>
                <input type="checkbox" checked={selected.has(i)} onChange={() => onToggle(i)} />
                <span class="imp-row-body">
                  <span class="imp-row-head">
                    <b class="imp-row-number">{row.number}</b>
                    {row.kind && <span class="imp-row-kind">{row.kind}</span>}
                  </span>
                  <span class={`imp-row-summary${row.cut ? ' is-cut' : ''}`}>{row.summary}</span>
                </span>
                {row.answer && <span class="tag tag-ok imp-row-answer">{row.answer}</span>}
              </label>
            </li>
          );
        })}
      </ul>
      <div class="imp-actions">
        <button type="button" class="btn btn-ghost" onClick={onBack}>
          返回修改
        </button>
        <button type="button" class="btn btn-primary" disabled={busy || selected.size === 0} onClick={onSave}>
          {saveLabel(selected.size)}
        </button>
      </div>
    </div>
  );
}
