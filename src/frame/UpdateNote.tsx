// The announcement of a new version: it waits beside the page, under a lecture, until the teacher
// takes it or the app starts again.
import { useEffect, useState } from 'preact/hooks';
import { onUpdateChange, takeUpdate, UPDATE_TEXT, updateWaiting } from './appWorker';

export function UpdateNote() {
  const [shown, setShown] = useState(updateWaiting);
  useEffect(() => onUpdateChange(() => setShown(updateWaiting())), []);
  if (!shown) return null;
  return (
    <div class="update-note" role="status">
      <span>{UPDATE_TEXT}</span>
      <button type="button" class="btn btn-primary btn-sm" onClick={takeUpdate}>
        立即刷新
      </button>
    </div>
  );
}
