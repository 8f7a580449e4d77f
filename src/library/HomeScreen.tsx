// The start page: a greeting, the two main actions, the latest reviews and what the product does.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiRequest, UserError } from '../client/api';
import { useAuth } from '../client/session';
import { useNavigate } from '../frame/router';
import { useToast, toastFailure } from '../frame/toast';
import type { ReviewSummary } from '../workbench/model';
import { FEATURES, greetingName, RECENT_MAX, recentRows, type Feature } from './homeModel';
import { idOf, reviewsOf, updatedText } from './reviewListModel';
import { pagePath } from './reviewPages';
import './home.css';

export function HomeScreen() {
  const { user } = useAuth();
  const toast = useToast();
  const go = useNavigate();
  const [recent, setRecent] = useState<ReviewSummary[]>([]);
  const [creating, setCreating] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!user) {
      setRecent([]);
      return;
    }
    let current = true;
    // Silent on failure: the area simply stays as it was. Only the few rows shown are asked for,
    // however large the library.
    apiRequest(pagePath(RECENT_MAX, null))
      .then((answer) => {
        const list = reviewsOf(answer);
        if (current && list) setRecent(recentRows(list));
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [user]);

  const create = async () => {
    if (!user) {
      go('/login');
      return;
    }
    setCreating(true);
    try {
      const answer = await apiRequest<{ review?: { id?: unknown; title?: unknown } } | null>('/api/reviews', {
        body: { kind: 'review' },
      });
      const id = idOf(answer?.review?.id);
      if (id === null) throw new UserError('服务返回的数据无法识别，请稍后重试');
      toast.push(`已新建「${String(answer?.review?.title ?? '')}」`, 'ok');
      go(`/reviews/${id}`);
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      if (alive.current) setCreating(false);
    }
  };

  return (
    <div class="page home-page">
      <section class="home-hero">
        <h1 class="home-greeting">
          你好，<span class="home-name">{greetingName(user)}</span>！
        </h1>
        <p class="home-lead">今天准备讲哪张试卷？</p>
        <div class="home-actions">
          <button type="button" class="btn btn-primary btn-lg" disabled={creating} onClick={() => void create()}>
            {creating ? '正在创建…' : '新建讲评'}
          </button>
          <button type="button" class="btn btn-ghost btn-lg" onClick={() => go('/reviews')}>
            我的讲评
          </button>
        </div>
        <p class="home-note">支持 md / txt / docx / 图片 / PDF，导入后自动切分原文与题目，再逐题生成讲评。</p>
      </section>

      <section class="home-section home-recent">
        <div class="section-head">
          <h2 class="section-title">近期讲评</h2>
          {user && recent.length > 0 && (
            <button type="button" class="btn btn-quiet btn-sm" onClick={() => go('/reviews')}>
              查看全部
            </button>
          )}
        </div>
        <div class="home-recent-grid">
          {user &&
            recent.map((row) => (
              <button type="button" key={row.id} class="home-card" data-id={row.id} onClick={() => go(`/reviews/${row.id}`)}>
                <span class="home-card-title">{row.title}</span>
                <span class="home-card-meta">
                  {row.questionCount} 题 · {updatedText(row.updatedAt)}
                </span>
              </button>
            ))}
          {user && recent.length < 4 && (
            <button type="button" class="home-card home-card-dashed" disabled={creating} onClick={() => void create()}>
              新建讲评
            </button>
          )}
          {!user && <div class="home-card home-card-dashed">登录后可以看到你的近期讲评</div>}
        </div>
      </section>

      <section class="home-section home-features">
        <div class="section-head">
          <h2 class="section-title">它怎么帮你</h2>
        </div>
        <div class="home-feature-grid">
          {FEATURES.map((f) => (
            <article class="home-feature" key={f.title}>
              <div class="home-feature-head">
                <span class="home-feature-icon" aria-hidden="true">
                  <FeatureIcon name={f.icon} />
                </span>
                <h3 class="home-feature-title">{f.title}</h3>
              </div>
              <p class="home-feature-text">{f.text}</p>
            </article>
          ))}
        </div>
      </section>
    </div>
  );
}

function FeatureIcon({ name }: { name: Feature['icon'] }) {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.3"
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      {name === 'columns' && (
        <>
          <rect x="1.75" y="2.5" width="7.5" height="11" rx="1.2" />
          <rect x="10.75" y="2.5" width="3.5" height="11" rx="1.2" />
        </>
      )}
      {name === 'page' && (
        <>
          <path d="M3.5 1.75h6l3 3v9.5h-9z" />
          <path d="M9.5 1.75v3h3" />
          <path d="M5.75 8.25h4.5M5.75 11h4.5" />
        </>
      )}
      {name === 'offline' && (
        <>
          <path d="M8 1.75v12.5" />
          <path d="M5 5.5h6M5 10.5h6" />
        </>
      )}
    </svg>
  );
}
