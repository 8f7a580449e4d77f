// The page a share link opens: anyone may look and print it as a handout; importing a copy needs
// a signed-in teacher.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiRequest, errorText, isPlainObject } from '../client/api';
import { loginPath } from '../client/returnTo';
import { useAuth } from '../client/session';
import { useNavigate } from '../frame/router';
import { useToast, toastFailure } from '../frame/toast';
import { HandoutDialog } from '../workbench/HandoutDialog';
import { text, type ReviewFile } from '../workbench/model';
import { countLine, previewRows } from './share';
import './share.css';

type ShareAnswer = { file?: ReviewFile } | null;

function readShare(token: string): Promise<ReviewFile> {
  // The token stays exactly as the address spells it (see routes.ts).
  return apiRequest<ShareAnswer>(`/api/share/${token}`).then((data) => {
    const file = data?.file;
    return isPlainObject(file) ? file : {};
  });
}

export function ShareScreen({ token }: { token: string }) {
  const { user } = useAuth();
  const toast = useToast();
  const navigate = useNavigate();
  const [file, setFile] = useState<ReviewFile | null>(null);
  const [error, setError] = useState('');
  const [importing, setImporting] = useState(false);
  const [handoutOpen, setHandoutOpen] = useState(false);
  // A second press lands before the disabled button is drawn; the ref refuses it at once.
  const busy = useRef(false);

  useEffect(() => {
    let current = true;
    setFile(null);
    setError('');
    readShare(token)
      .then((f) => current && setFile(f))
      .catch((err) => current && setError(errorText(err)));
    return () => {
      current = false;
    };
  }, [token]);

  const importCopy = async () => {
    if (busy.current) return;
    if (!user) {
      navigate(loginPath(location.pathname + location.search));
      return;
    }
    busy.current = true;
    setImporting(true);
    try {
      // Read again: the copy on screen may be older than what the link now holds.
      const fresh = await readShare(token);
      const made = await apiRequest<{ id?: unknown } | null>('/api/reviews/import', { method: 'POST', body: { file: fresh } });
      toast.push('已导入到我的讲评', 'ok');
      navigate(`/reviews/${encodeURIComponent(text(made?.id))}`);
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      busy.current = false;
      setImporting(false);
    }
  };

  if (error) {
    return (
      <div class="page page-narrow share-page share-failed">
        <div class="card share-error muted">{error}</div>
      </div>
    );
  }

  if (!file) {
    return (
      <div class="page page-narrow share-page share-loading" aria-busy="true">
        <span class="skeleton share-skeleton" />
      </div>
    );
  }

  const summary = text(file.summary);
  const rows = previewRows(file);
  return (
    <div class="page page-narrow share-page share-shown">
      <div class="share-kicker muted">其他老师分享的讲评</div>
      <h1 class="share-title">{text(file.title)}</h1>
      <div class="share-counts muted">{countLine(file)}</div>
      {summary && <p class="share-summary">{summary}</p>}
      <div class="share-actions">
        <button type="button" class="btn btn-primary" disabled={importing} onClick={importCopy}>
          {importing ? '导入中…' : '导入到我的讲评'}
        </button>
        <button type="button" class="btn btn-ghost" onClick={() => setHandoutOpen(true)}>
          导出讲义
        </button>
      </div>
      <section class="card card-pad share-preview">
        <h2 class="share-preview-head">题目预览</h2>
        <ol class="share-rows">
          {rows.map((row, i) => (
            <li class="share-row" key={i}>
              <span class="share-label">{row.label}</span>
              <span class="share-body">{row.body}</span>
              {row.answer && <span class="tag tag-ok share-answer">{row.answer}</span>}
            </li>
          ))}
        </ol>
      </section>
      {handoutOpen && (
        <HandoutDialog
          source={{ shareToken: token }}
          title={text(file.title)}
          onDone={(said, kind) => toast.push(said, kind)}
          onClose={() => setHandoutOpen(false)}
        />
      )}
    </div>
  );
}
