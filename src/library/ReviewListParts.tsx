// The pieces of the library screen: its header, one section of rows, a row, the rename dialog and
// the end of the list, where the next page is asked for.
import type { JSX } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { Link } from '../frame/Link';
import type { ReviewSummary } from '../workbench/model';
import { OFFLINE_MARK } from './KeptScreen';
import { rowMeta, rowsOf, type SectionInfo, type SectionKind } from './reviewListModel';
import type { ListState } from './reviewPages';

export type RowBusy = 'export' | 'delete' | undefined;

export interface RowActions {
  open(row: ReviewSummary): void;
  exportRow(row: ReviewSummary): void;
  rename(row: ReviewSummary): void;
  remove(row: ReviewSummary): void;
  create(kind: SectionKind): void;
}

export function ListHeader(props: {
  importing: boolean;
  creating: boolean;
  onPicked: (e: JSX.TargetedEvent<HTMLInputElement>) => void;
  onCreate: () => void;
}) {
  const picker = useRef<HTMLInputElement>(null);
  return (
    <header class="rl-header">
      <div class="rl-heading">
        <h1 class="rl-title">我的讲评</h1>
        <p class="rl-sub">讲评模式（可含多篇原文）与单题临时讲评分开存放。</p>
      </div>
      <div class="rl-actions">
        <button type="button" class="btn btn-ghost btn-sm" disabled={props.importing} onClick={() => picker.current?.click()}>
          {props.importing ? '导入中…' : '导入 JSON'}
        </button>
        <input
          ref={picker}
          class="rl-picker"
          type="file"
          accept="application/json,.json"
          tabIndex={-1}
          aria-hidden="true"
          onChange={props.onPicked}
        />
        <button type="button" class="btn btn-primary btn-sm" disabled={props.creating} onClick={props.onCreate}>
          新建讲评
        </button>
      </div>
    </header>
  );
}

/**
 * One kind's rows among those loaded. While pages remain, the count says how many are shown and
 * an empty section does not claim to be empty.
 */
export function ListSection(props: {
  info: SectionInfo;
  list: ListState;
  busy: Record<string, RowBusy>;
  kept: ReadonlySet<number>;
  actions: RowActions;
}) {
  const { info, list, actions } = props;
  const mine = rowsOf(list.rows, info.kind);
  const complete = list.next === null;
  return (
    <section class="rl-section" data-kind={info.kind}>
      <div class="section-head rl-section-head">
        <h2 class="section-title">{info.title}</h2>
        <span class="rl-count">{complete ? `${mine.length} 条` : `已显示 ${mine.length} 条`}</span>
      </div>
      {list.loading && (
        <div class="rl-skeletons" aria-hidden="true">
          <span class="skeleton rl-skeleton" />
          <span class="skeleton rl-skeleton" />
          <span class="skeleton rl-skeleton" />
        </div>
      )}
      {!list.loading && complete && mine.length === 0 && (
        <div class="card rl-empty">
          <p class="rl-empty-text">{info.empty}</p>
          <button type="button" class="btn btn-quiet btn-sm" onClick={() => actions.create(info.kind)}>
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
              busy={props.busy[String(row.id)]}
              kept={props.kept.has(Number(row.id))}
              onOpen={() => actions.open(row)}
              onExport={() => actions.exportRow(row)}
              onRename={() => actions.rename(row)}
              onDelete={() => actions.remove(row)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

/**
 * The end of the loaded rows while more remain: coming into view (or near it) asks for the next
 * page; the button does the same by hand and, after a failure, is the retry.
 */
export function MoreRows(props: { more: ListState['more']; onMore: () => void }) {
  const mark = useRef<HTMLDivElement>(null);
  const more = useRef(props.onMore);
  more.current = props.onMore;
  const failed = props.more === 'failed';
  // Observed afresh after every load: a mark still in view once a page has come asks again.
  useEffect(() => {
    const el = mark.current;
    // After a failure only the button asks again: a failing page must not be asked for in a loop.
    if (!el || failed || typeof IntersectionObserver === 'undefined') return;
    const seen = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && more.current(), {
      rootMargin: '0px 0px 600px 0px',
    });
    seen.observe(el);
    return () => seen.disconnect();
  }, [props.more]);
  return (
    <div class="rl-more" ref={mark}>
      <button type="button" class="btn btn-ghost btn-sm" disabled={props.more === 'loading'} onClick={props.onMore}>
        {props.more === 'loading' ? '加载中…' : failed ? '加载失败，重试' : '加载更多'}
      </button>
    </div>
  );
}

export function Row(props: {
  row: ReviewSummary;
  busy: RowBusy;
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

export function RenameDialog(props: {
  text: string;
  busy: boolean;
  onText: (t: string) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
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
