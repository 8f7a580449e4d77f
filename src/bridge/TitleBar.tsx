// The bar drawn at the top of the frameless main window: product name and the window buttons.
import { useEffect, useState } from 'preact/hooks';
import { getBridge, isDesktopHost } from './bridge';

const TITLE = 'Velmora英语讲评工作台';

function MinimizeIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      <path d="M2 5H8" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" fill="none" />
    </svg>
  );
}

function MaximizeIcon({ maximized }: { maximized: boolean }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.1">
      {maximized ? (
        <>
          <rect x="2.4" y="2.4" width="4.2" height="4.2" />
          <path d="M3.8 2.4V1.2h5v5H7.6" />
        </>
      ) : (
        <rect x="1.8" y="1.8" width="6.4" height="6.4" />
      )}
    </svg>
  );
}

function CloseIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      <path d="M2.2 2.2L7.8 7.8M7.8 2.2L2.2 7.8" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" fill="none" />
    </svg>
  );
}

export function TitleBar() {
  const [desktop] = useState(isDesktopHost);
  const [maximized, setMaximized] = useState(false);
  const [version, setVersion] = useState('');

  useEffect(() => {
    if (!desktop) return;
    const bridge = getBridge();
    if (!bridge) return;
    let live = true;
    // Host operations may answer plainly, with a promise, or throw; a failure changes nothing.
    Promise.resolve()
      .then(() => bridge.isMaximized())
      .then((v) => live && setMaximized(Boolean(v)))
      .catch(() => {});
    Promise.resolve()
      .then(() => bridge.info())
      .then((i) => live && setVersion(typeof i?.version === 'string' ? i.version : ''))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [desktop]);

  if (!desktop) return null;

  const toggle = () => {
    const bridge = getBridge();
    if (!bridge) return;
    Promise.resolve()
      .then(() => bridge.toggleMaximize())
      .then((v) => setMaximized(Boolean(v)))
      .catch(() => {});
  };
  const maxLabel = maximized ? '还原' : '最大化';

  return (
    <div class="tbar" role="banner">
      <div class="tbar-drag" data-velmora-drag-region="true" />
      <div class="tbar-brand">
        <img class="tbar-logo" src="/brand/logo.png" width={18} height={18} alt="" draggable={false} />
        <span class="tbar-title">{TITLE}</span>
        {version !== '' && <span class="tbar-ver">v{version}</span>}
      </div>
      {/* As on a native title bar, pressing a window button leaves the keyboard focus where it was,
          so keys still scroll the page after a maximize. */}
      <div class="tbar-actions" onMouseDown={(e) => e.preventDefault()}>
        <button type="button" class="tbar-btn" title="最小化" aria-label="最小化" onClick={() => getBridge()?.minimize()}>
          <MinimizeIcon />
        </button>
        <button type="button" class="tbar-btn" title={maxLabel} aria-label={maxLabel} onClick={toggle}>
          <MaximizeIcon maximized={maximized} />
        </button>
        <button type="button" class="tbar-btn is-close" title="关闭" aria-label="关闭" onClick={() => getBridge()?.close()}>
          <CloseIcon />
        </button>
      </div>
    </div>
  );
}
