// "本机讲评" in a browser: the reviews this device keeps from the ones the teacher opened, for a
// lesson the network does not reach. Each opens read-only without the service, lecture mode too.
import { useState } from 'preact/hooks';
import { useAuth } from '../client/session';
import { Link } from '../frame/Link';
import { useNavigate } from '../frame/router';
import { useToast } from '../frame/toast';
import { capBytes, removeKept, setPinned, sizeText, useKeptEntries, type KeptEntry } from './keptReviews';
import './reviewList.css';
import './local.css';

export const OFFLINE_MARK = '可离线上课';

export function KeptScreen() {
  const toast = useToast();
  const navigate = useNavigate();
  const { offline } = useAuth();
  const entries = useKeptEntries();
  const [busy, setBusy] = useState<number | null>(null);
  const used = (entries ?? []).reduce((n, e) => n + e.bytes, 0);

  const pin = async (e: KeptEntry) => {
    setBusy(e.id);
    const refusal = await setPinned(e.id, !e.pinned);
    setBusy(null);
    if (refusal) toast.push(refusal, 'bad');
    else toast.push(e.pinned ? '已取消固定' : '已固定：空间不够时也不会被移出', 'ok');
  };

  const forget = async (e: KeptEntry) => {
    setBusy(e.id);
    try {
      await removeKept(e.id);
      toast.push('已从本机移除，云端的讲评不受影响', 'ok');
    } catch {
      toast.push('移除失败，请稍后重试', 'bad');
    } finally {
      setBusy(null);
    }
  };

  return (
    <div class="page rl-page">
      <header class="rl-header">
        <div class="rl-heading">
          <h1 class="rl-title">本机讲评</h1>
          <p class="rl-sub">
            打开过的讲评会存在这台电脑上（已用 {sizeText(used)}，上限 {sizeText(capBytes())}
            ），不连讲评服务也能查看、上课；空间不够时最早打开的先移出，「固定」的不会。
          </p>
        </div>
      </header>
      {offline && <p class="local-quiet">讲评服务暂时连不上：现在可以查看和上课，编辑需要联网。</p>}
      {entries !== null && entries.length === 0 && (
        <div class="card rl-empty">
          <p class="rl-empty-text">这台电脑上还没有存下讲评。在「我的讲评」里打开一份，它就会存到本机。</p>
        </div>
      )}
      {entries !== null && entries.length > 0 && (
        <ul class="rl-rows">
          {entries.map((e) => (
            <li key={e.id} class="card rl-row" data-id={e.id}>
              <div class="rl-row-main">
                <Link class="rl-row-title" href={`/reviews/${e.id}`}>
                  {e.title || '未命名讲评'}
                </Link>
                <div class="rl-row-meta">
                  <span class="kept-mark">{OFFLINE_MARK}</span>
                  {e.pinned && <span class="kept-mark is-pinned">已固定</span>}
                  {` ${e.passages} 篇原文 · ${e.questions} 题 · ${e.analyzed} 题已讲评 · ${sizeText(e.bytes)}`}
                </div>
              </div>
              <div class="rl-row-actions">
                <button type="button" class="btn btn-ghost btn-sm" onClick={() => navigate(`/reviews/${e.id}?lecture=1`)}>
                  上课
                </button>
                <button
                  type="button"
                  class="btn btn-ghost btn-sm"
                  disabled={busy === e.id}
                  aria-pressed={e.pinned}
                  onClick={() => void pin(e)}
                >
                  {e.pinned ? '取消固定' : '固定'}
                </button>
                <button type="button" class="btn btn-ghost btn-sm rl-danger" disabled={busy === e.id} onClick={() => void forget(e)}>
                  移出本机
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
