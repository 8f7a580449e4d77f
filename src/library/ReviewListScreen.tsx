// The teacher's library: full reviews and single-question reviews, with create, open, rename,
// delete, export and JSON import.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { isDesktopHost } from '../bridge/bridge';
import { apiRequest, downloadFile, UserError } from '../client/api';
import { Link } from '../frame/Link';
import { useNavigate } from '../frame/router';
import { useToast, toastFailure } from '../frame/toast';
import type { ReviewSummary } from '../workbench/model';
import {
  exportName,
  idOf,
  importFailure,
  listFailure,
  parseReviewFile,
  reviewsOf,
  rowMeta,
  rowsOf,
  SECTIONS,
  showSections,
  type SectionInfo,
  type SectionKind,
} from './reviewListModel';
import { workerWanted } from '../frame/appWorker';
import { removeKept, useKeptEntries } from './keptReviews';
import { OFFLINE_MARK } from './KeptScreen';
import { OfflineNoteView } from './OfflineNote';
import './reviewList.css';
import './local.css';

const UNREADABLE = '服务返回的数据无法识别，请稍后重试';

export function ReviewListScreen() {
  const toast = useToast();
  const go = useNavigate();
  const [rows, setRows] = useState<ReviewSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [offline, setOffline] = useState(false);
  const [creating, setCreating] = useState(false);
  const [renameId, setRenameId] = useState<number | string | null>(null);
  const [renameText, setRenameText] = useState('');
  const [renaming, setRenaming] = useState(false);
  const [busyRow, setBusyRow] = useState<Record<string, 'export' | 'delete' | undefined>>({});
  const [importing, setImporting] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const pending = useRef(0);
  const alive = useRef(true);
  const kept = useKeptEntries(workerWanted());
  const keptIds = new Set((kept ?? []).map((e) => e.id));

  const load = async () => {
    pending.current += 1;
    setLoading(true);
    try {
      const answer = await apiRequest('/api/reviews');
      const list = reviewsOf(answer);
      if (!list) throw new UserError(UNREADABLE);
      if (alive.current) {
        setRows(list);
        setOffline(false);
      }
    } catch (err) {
      const failure = listFailure(err);
      if (alive.current && failure.offline) setOffline(true);
      else if (alive.current && !failure.offline) toast.push(failure.toast, 'bad');
    } finally {
      pending.current -= 1;
      // Overlapping loads: the flag stays until the last one has answered.
      if (alive.current && pending.current === 0) setLoading(false);
    }
  };

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  const create = async (kind: SectionKind) => {
    setCreating(true);
    try {
      const answer = await apiRequest<{ review?: { id?: unknown } } | null>('/api/reviews', { body: { kind } });
      const id = idOf(answer?.review?.id);
      if (id === null) throw new UserError(UNREADABLE);
      go(`/reviews/${id}`);
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      if (alive.current) setCreating(false);
    }
  };

  const markRow = (id: number | string, what: 'export' | 'delete' | undefined) => setBusyRow((b) => ({ ...b, [String(id)]: what }));

  const exportRow = async (row: ReviewSummary) => {
    markRow(row.id, 'export');
    try {
      await downloadFile(`/api/reviews/${row.id}/export`, exportName(row.title));
      toast.push('已导出 JSON', 'ok');
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      if (alive.current) markRow(row.id, undefined);
    }
  };

  const deleteRow = async (row: ReviewSummary) => {
    if (!window.confirm('删除后无法恢复，确定删除这条讲评？')) return;
    markRow(row.id, 'delete');
    try {
      await apiRequest(`/api/reviews/${row.id}`, { method: 'DELETE' });
      // A deleted review leaves this device too.
      if (keptIds.has(Number(row.id))) void removeKept(Number(row.id)).catch(() => {});
      toast.push('已删除', 'ok');
      void load();
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      if (alive.current) markRow(row.id, undefined);
    }
  };

  const openRename = (row: ReviewSummary) => {
    setRenameText(row.title ?? '');
    setRenameId(row.id);
  };

  const saveRename = async () => {
    if (renameId === null || renaming) return;
    setRenaming(true);
    try {
      await apiRequest(`/api/reviews/${renameId}`, { method: 'PATCH', body: { title: renameText } });
      setRenameId(null);
      toast.push('已重命名', 'ok');
      void load();
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      if (alive.current) setRenaming(false);
    }
  };

  const onPicked = async (e: JSX.TargetedEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    // Cleared at once, so the same file chosen again fires another change.
    input.value = '';
    if (!file) return;
    setImporting(true);
    try {
      const parsed = parseReviewFile(await file.arrayBuffer());
      const answer = await apiRequest<{ id?: unknown } | null>('/api/reviews/import', { body: { file: parsed } });
      const id = idOf(answer?.id);
      if (id === null) throw new UserError(UNREADABLE);
      toast.push('导入成功', 'ok');
      go(`/reviews/${id}`);
    } catch (err) {
      toast.push(importFailure(err), 'bad');
    } finally {
      if (alive.current) setImporting(false);
    }
  };

  const section = (info: SectionInfo) => {
    const mine = rowsOf(rows, info.kind);
    return (
      <section class="rl-section" data-kind={info.kind}>
        <div class="section-head rl-section-head">
          <h2 class="section-title">{info.title}</h2>
          <span class="rl-count">{mine.length} 条</span>
        </div>
        {loading && (
          <div class="rl-skeletons" aria-hidden="true">
            <span class="skeleton rl-skeleton" />
            <span class="skeleton rl-skeleton" />
            <span class="skeleton rl-skeleton" />
          </div>
        )}
        {!loading && mine.length === 0 && (
          <div class="card rl-empty">
            <p class="rl-empty-text">{info.empty}</p>
            <button type="button" class="btn btn-quiet btn-sm" onClick={() => void create(info.kind)}>
              立即新建
            </button>
          </div>
        )}
        {mine.length > 0 && (
          <ul class="rl-rows">
            {mine.map((row) => (
              <Row
                key={row.id}
                row={row}
                busy={busyRow[String(row.id)]}
                kept={keptIds.has(Number(row.id))}
                onOpen={() => go(`/reviews/${row.id}`)}
                onExport={() => void exportRow(row)}
                onRename={() => openRename(row)}
                onDelete={() => void deleteRow(row)}
              />
            ))}
          </ul>
        )}
      </section>
    );
  };

  return (
    <div class="page rl-page">
      <header class="rl-header">
        <div class="rl-heading">
          <h1 class="rl-title">我的讲评</h1>
          <p class="rl-sub">讲评模式（可含多篇原文）与单题临时讲评分开存放。</p>
        </div>
        <div class="rl-actions">
          <button type="button" class="btn btn-ghost btn-sm" disabled={importing} onClick={() => picker.current?.click()}>
            {importing ? '导入中…' : '导入 JSON'}
          </button>
          <input
            ref={picker}
            class="rl-picker"
            type="file"
            accept="application/json,.json"
            tabIndex={-1}
            aria-hidden="true"
            onChange={onPicked}
          />
          <button type="button" class="btn btn-primary btn-sm" disabled={creating} onClick={() => void create('review')}>
            新建讲评
          </button>
        </div>
      </header>
      {offline && (
        <OfflineNoteView class="rl-offline" desktop={isDesktopHost()} kept={keptIds.size > 0} busy={loading} onRetry={() => void load()} />
      )}
      {showSections(offline, rows) && SECTIONS.map(section)}
      {renameId !== null && (
        <RenameDialog
          text={renameText}
          busy={renaming}
          onText={setRenameText}
          onSave={() => void saveRename()}
          onCancel={() => setRenameId(null)}
        />
      )}
    </div>
  );
}

function Row(props: {
  row: ReviewSummary;
  busy: 'export' | 'delete' | undefined;
  kept: boolean;
  onOpen: () => void;
  onExport: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const { row, busy } = props;
  const only = (act: () => void) => (e: Event) => {
    e.stopPropagation();
    act();
  };
  // The title is the row's real link (keyboard, new tab); a click elsewhere on the card opens it
  // too, except on a button, even a disabled one whose click the engine hands to the card.
  const onCard = (e: MouseEvent) => {
    if ((e.target as Element | null)?.closest?.('a, button')) return;
    props.onOpen();
  };
  return (
    <li class="card rl-row" data-id={row.id} onClick={onCard}>
      <div class="rl-row-main">
        <Link class="rl-row-title" href={`/reviews/${row.id}`}>
          {row.title}
        </Link>
        <div class="rl-row-meta">
          {props.kept && <span class="kept-mark">{OFFLINE_MARK}</span>}
          {rowMeta(row)}
        </div>
      </div>
      <div class="rl-row-actions">
        <button type="button" class="btn btn-ghost btn-sm" disabled={busy === 'export'} onClick={only(props.onExport)}>
          导出
        </button>
        <button type="button" class="btn btn-ghost btn-sm" onClick={only(props.onRename)}>
          重命名
        </button>
        <button type="button" class="btn btn-ghost btn-sm rl-danger" disabled={busy === 'delete'} onClick={only(props.onDelete)}>
          删除
        </button>
      </div>
    </li>
  );
}

function RenameDialog(props: { text: string; busy: boolean; onText: (t: string) => void; onSave: () => void; onCancel: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') props.onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div
      class="rl-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onCancel();
      }}
    >
      <div class="card rl-dialog" role="dialog" aria-modal="true" aria-labelledby="rl-dialog-title">
        <h3 id="rl-dialog-title" class="rl-dialog-title">
          重命名
        </h3>
        <input
          ref={input}
          class="input"
          value={props.text}
          onInput={(e) => props.onText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.isComposing) {
              e.preventDefault();
              props.onSave();
            }
          }}
        />
        <div class="rl-dialog-actions">
          <button type="button" class="btn btn-ghost btn-sm" onClick={props.onCancel}>
            取消
          </button>
          <button type="button" class="btn btn-primary btn-sm" disabled={props.busy} onClick={props.onSave}>
            保存
          </button>
        </div>
      </div>
    </div>
  );
}
