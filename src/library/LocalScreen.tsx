// "本机讲评": the review files in the desktop's review folder, opened without the service. A school
// network that fails in the middle of a lesson must not take the lesson with it.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { getBridge } from '../bridge/bridge';
import { ApiError, apiRequest, errorText, isTransportFailure, UserError } from '../client/api';
import { useAuth } from '../client/session';
import { Link } from '../frame/Link';
import { useNavigate } from '../frame/router';
import { useToast, toastFailure } from '../frame/toast';
import { countAnalyzed } from '../workbench/model';
import { KeptScreen } from './KeptScreen';
import { loadLocalFile, relinkedText, rememberSynced, savedFrom, syncedReview, type LocalFile, type SavedFrom } from './localReviews';
import './reviewList.css';
import './local.css';

type OkFile = LocalFile & { ok: true };

export function localPath(name: string): string {
  return `/local/${encodeURIComponent(name)}`;
}

export function LocalScreen() {
  const toast = useToast();
  const navigate = useNavigate();
  const { offline } = useAuth();
  const [files, setFiles] = useState<LocalFile[] | null>(null);
  const [busy, setBusy] = useState<Record<string, 'sync' | 'delete' | undefined>>({});
  const [conflict, setConflict] = useState<{ file: OkFile; id: number; version: number } | null>(null);
  const folder = getBridge()?.review;

  const load = useCallback(async () => {
    const review = getBridge()?.review;
    if (!review) return;
    try {
      const names = await review.list();
      const out: LocalFile[] = [];
      // One at a time: every read is a whole file through the window's channel.
      for (const name of Array.isArray(names) ? names : []) out.push(await loadLocalFile(review, name));
      setFiles(out);
    } catch (err) {
      setFiles([]);
      toastFailure(toast, err);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const mark = (name: string, what: 'sync' | 'delete' | undefined) => setBusy((b) => ({ ...b, [name]: what }));

  /** Makes the file name the review it now matches, so the next sync updates that one again. */
  const relink = async (f: OkFile, to: SavedFrom) => {
    rememberSynced(f.name, to.id);
    const text = relinkedText(f.file, to);
    try {
      await folder?.write(f.name, text);
      const file = JSON.parse(text) as Record<string, unknown>;
      setFiles((fs) => fs?.map((x) => (x.name === f.name && x.ok ? { ...x, file } : x)) ?? fs);
    } catch (err) {
      toast.push(`本机文件没能更新：${errorText(err)}`, 'info');
    }
  };

  /** The file as a new review of the account. */
  const importCopy = async (f: OkFile): Promise<void> => {
    const data = await apiRequest<{ id?: unknown } | null>('/api/reviews/import', { body: { file: f.file } });
    const id = Number(data?.id);
    if (!Number.isInteger(id) || id <= 0) throw new UserError('服务返回的数据无法识别，请稍后重试');
    const made = await apiRequest<{ review?: { version?: unknown } } | null>(`/api/reviews/${id}`);
    await relink(f, { id, version: Number(made?.review?.version ?? 0) });
  };

  /** The file over the review it was saved from, while that review has `version`. */
  const overwrite = async (f: OkFile, id: number, version: number): Promise<void> => {
    const data = await apiRequest<{ version?: unknown } | null>(`/api/reviews/${id}/file`, {
      method: 'PUT',
      body: { file: f.file, version },
    });
    await relink(f, { id, version: Number(data?.version ?? 0) });
  };

  const failed = (err: unknown) => toast.push(isTransportFailure(err) ? '讲评服务暂时连不上，联网后再同步' : errorText(err), 'bad');

  const sync = async (f: OkFile) => {
    if (busy[f.name]) return;
    mark(f.name, 'sync');
    try {
      const from = savedFrom(f.file);
      if (from) {
        try {
          await overwrite(f, from.id, from.version);
          toast.push('已同步到云端，更新了原来的讲评', 'ok');
          return;
        } catch (err) {
          if (err instanceof ApiError && err.status === 409) {
            const now = Number((err.payload as { version?: unknown } | undefined)?.version);
            setConflict({ file: f, id: from.id, version: Number.isInteger(now) ? now : from.version });
            return;
          }
          // Deleted from the account since, or another teacher's: the file becomes a review of its own.
          if (!(err instanceof ApiError && err.status === 404)) throw err;
        }
      } else {
        const known = syncedReview(f.name);
        if (known !== null) {
          try {
            await apiRequest(`/api/reviews/${known}`);
            toast.push('这份讲评已同步过，云端已有', 'info');
            return;
          } catch (err) {
            // Deleted in the account since: the next lines upload it again.
            if (!(err instanceof ApiError && err.status === 404)) throw err;
            rememberSynced(f.name, null);
          }
        }
      }
      await importCopy(f);
      toast.push('已同步到云端', 'ok');
    } catch (err) {
      failed(err);
    } finally {
      mark(f.name, undefined);
    }
  };

  /** The teacher's answer to a review changed in the account since the file was saved. */
  const settle = async (how: 'both' | 'local') => {
    const c = conflict;
    if (!c || busy[c.file.name]) return;
    mark(c.file.name, 'sync');
    try {
      if (how === 'both') {
        await importCopy(c.file);
        toast.push('已同步到云端，另存为一份新的讲评', 'ok');
      } else {
        await overwrite(c.file, c.id, c.version);
        toast.push('已用本机文件覆盖云端的讲评', 'ok');
      }
      setConflict(null);
    } catch (err) {
      // Changed once more meanwhile: the dialog stays with the newest version to overwrite.
      if (err instanceof ApiError && err.status === 409) {
        const now = Number((err.payload as { version?: unknown } | undefined)?.version);
        if (Number.isInteger(now)) setConflict({ ...c, version: now });
      }
      failed(err);
    } finally {
      mark(c.file.name, undefined);
    }
  };

  const remove = async (name: string) => {
    if (!folder || busy[name]) return;
    if (!window.confirm(`确定删除本机文件「${name}」吗？此操作不可恢复。`)) return;
    mark(name, 'delete');
    try {
      await folder.remove(name);
      rememberSynced(name, null);
      setFiles((fs) => fs?.filter((f) => f.name !== name) ?? fs);
      toast.push('已删除本机文件', 'ok');
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      mark(name, undefined);
    }
  };

  const reveal = () => {
    folder?.reveal().catch((err) => toastFailure(toast, err));
  };

  // A browser has no review folder: its own kept copies take the folder's place.
  if (!folder) return <KeptScreen />;

  return (
    <div class="page rl-page">
      <header class="rl-header">
        <div class="rl-heading">
          <h1 class="rl-title">本机讲评</h1>
          <p class="rl-sub">review 文件夹里的讲评文件，不连讲评服务也能打开、上课；联网后可同步到云端。</p>
        </div>
        <div class="rl-actions">
          <button type="button" class="btn btn-ghost btn-sm" onClick={() => void load()}>
            刷新
          </button>
          <button type="button" class="btn btn-ghost btn-sm" onClick={reveal}>
            打开文件夹
          </button>
        </div>
      </header>
      {offline && <p class="local-quiet">讲评服务暂时连不上：现在可以查看和上课，同步需要联网。</p>}
      {files === null && (
        <div class="rl-skeletons" aria-hidden="true">
          <span class="skeleton rl-skeleton" />
          <span class="skeleton rl-skeleton" />
        </div>
      )}
      {files !== null && files.length === 0 && (
        <div class="card rl-empty">
          <p class="rl-empty-text">review 文件夹里还没有讲评文件。在工作台点「保存到本机」即可存一份。</p>
        </div>
      )}
      {files !== null && files.length > 0 && (
        <ul class="rl-rows">
          {files.map((f) => (
            <li key={f.name} class={f.ok ? 'card rl-row' : 'card rl-row is-broken'} data-name={f.name}>
              <div class="rl-row-main">
                {f.ok ? (
                  <Link class="rl-row-title" href={localPath(f.name)}>
                    {f.review.title || f.name}
                  </Link>
                ) : (
                  <span class="rl-row-title local-broken-title">{f.name}</span>
                )}
                <div class="rl-row-meta">
                  {f.ok ? (
                    `${f.name} · ${f.review.passages.length} 篇原文 · ${f.review.questions.length} 题 · ${countAnalyzed(f.review)} 题已讲评`
                  ) : (
                    <span class="local-reason">{f.reason}</span>
                  )}
                </div>
              </div>
              <div class="rl-row-actions">
                {f.ok && (
                  <>
                    <button type="button" class="btn btn-ghost btn-sm" onClick={() => navigate(`${localPath(f.name)}?lecture=1`)}>
                      上课
                    </button>
                    <button type="button" class="btn btn-ghost btn-sm" disabled={busy[f.name] === 'sync'} onClick={() => void sync(f)}>
                      {busy[f.name] === 'sync' ? '同步中…' : '同步到云端'}
                    </button>
                  </>
                )}
                <button
                  type="button"
                  class="btn btn-ghost btn-sm rl-danger"
                  disabled={busy[f.name] === 'delete'}
                  onClick={() => void remove(f.name)}
                >
                  删除
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {conflict && (
        <div class="rd-dialog-backdrop">
          <div class="card rd-dialog local-conflict" role="dialog" aria-modal="true" aria-label="云端已有改动">
            <h3 class="rd-dialog-title">云端已有改动</h3>
            <p>
              「{conflict.file.review.title || conflict.file.name}
              」保存到本机之后，云端的这份讲评又改过了。要保留两份，还是用本机文件覆盖云端？
            </p>
            <p class="muted tiny">
              保留两份：本机文件另存为一份新讲评，云端原来的不动。用本机覆盖：云端那份改成本机文件的内容，云端的改动不再保留。
            </p>
            <div class="rd-edit-actions">
              <span class="rd-edit-gap" />
              <button
                type="button"
                class="btn btn-ghost btn-sm"
                disabled={busy[conflict.file.name] === 'sync'}
                onClick={() => setConflict(null)}
              >
                取消
              </button>
              <button
                type="button"
                class="btn btn-ghost btn-sm"
                disabled={busy[conflict.file.name] === 'sync'}
                onClick={() => void settle('local')}
              >
                用本机覆盖
              </button>
              <button
                type="button"
                class="btn btn-primary btn-sm"
                disabled={busy[conflict.file.name] === 'sync'}
                onClick={() => void settle('both')}
              >
                保留两份
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
