// The teacher's library: full reviews and single-question reviews, with create, open, rename,
// delete, export and JSON import. The rows come a page at a time (reviewPages.ts).
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { isDesktopHost } from '../bridge/bridge';
import { apiRequest, downloadFile, UserError } from '../client/api';
import { useNavigate } from '../frame/router';
import { useToast, toastFailure } from '../frame/toast';
import type { ReviewSummary } from '../workbench/model';
import { exportName, idOf, importFailure, parseReviewFile, SECTIONS, showSections, type SectionKind } from './reviewListModel';
import { UNREADABLE, useReviewPages } from './reviewPages';
import { ListHeader, ListSection, MoreRows, RenameDialog, type RowActions, type RowBusy } from './ReviewListParts';
import { workerWanted } from '../frame/appWorker';
import { removeKept, useKeptEntries } from './keptReviews';
import { OfflineNoteView } from './OfflineNote';
import './reviewList.css';
import './local.css';

export function ReviewListScreen() {
  const toast = useToast();
  const go = useNavigate();
  const { state: list, reload, loadMore } = useReviewPages((path) => apiRequest(path), toast);
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);
  const [rename, setRename] = useState<{ id: number | string; text: string; busy: boolean } | null>(null);
  const [busyRow, setBusyRow] = useState<Record<string, RowBusy>>({});
  const kept = useKeptEntries(workerWanted());
  const keptIds = new Set((kept ?? []).map((e) => e.id));
  const markRow = (id: number | string, what: RowBusy) => setBusyRow((b) => ({ ...b, [String(id)]: what }));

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
      setCreating(false);
    }
  };

  const actions: RowActions = {
    open: (row) => go(`/reviews/${row.id}`),
    create: (kind) => void create(kind),
    rename: (row) => setRename({ id: row.id, text: row.title ?? '', busy: false }),
    exportRow: (row: ReviewSummary) => {
      markRow(row.id, 'export');
      downloadFile(`/api/reviews/${row.id}/export`, exportName(row.title))
        .then(() => toast.push('已导出 JSON', 'ok'))
        .catch((err) => toastFailure(toast, err))
        .finally(() => markRow(row.id, undefined));
    },
    remove: (row: ReviewSummary) => {
      if (!window.confirm('删除后无法恢复，确定删除这条讲评？')) return;
      markRow(row.id, 'delete');
      apiRequest(`/api/reviews/${row.id}`, { method: 'DELETE' })
        .then(() => {
          // A deleted review leaves this device too.
          if (keptIds.has(Number(row.id))) void removeKept(Number(row.id)).catch(() => {});
          toast.push('已删除', 'ok');
          void reload();
        })
        .catch((err) => toastFailure(toast, err))
        .finally(() => markRow(row.id, undefined));
    },
  };

  const saveRename = async () => {
    if (rename === null || rename.busy) return;
    setRename({ ...rename, busy: true });
    try {
      await apiRequest(`/api/reviews/${rename.id}`, { method: 'PATCH', body: { title: rename.text } });
      setRename(null);
      toast.push('已重命名', 'ok');
      void reload();
    } catch (err) {
      toastFailure(toast, err);
      setRename((r) => r && { ...r, busy: false });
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
      setImporting(false);
    }
  };

  const shown = showSections(list.offline, list.rows);
  return (
    <div class="page rl-page">
      <ListHeader importing={importing} creating={creating} onPicked={onPicked} onCreate={() => void create('review')} />
      {list.offline && (
        <OfflineNoteView
          class="rl-offline"
          desktop={isDesktopHost()}
          kept={keptIds.size > 0}
          busy={list.loading}
          onRetry={() => void reload()}
        />
      )}
      {shown &&
        SECTIONS.map((info) => <ListSection key={info.kind} info={info} list={list} busy={busyRow} kept={keptIds} actions={actions} />)}
      {shown && !list.loading && list.next !== null && <MoreRows more={list.more} onMore={() => void loadMore()} />}
      {rename !== null && (
        <RenameDialog
          text={rename.text}
          busy={rename.busy}
          onText={(text) => setRename((r) => r && { ...r, text })}
          onSave={() => void saveRename()}
          onCancel={() => setRename(null)}
        />
      )}
    </div>
  );
}
