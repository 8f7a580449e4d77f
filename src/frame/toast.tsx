// Short self-dismissing notes through which every screen reports success and failure.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';

export type Tone = 'info' | 'ok' | 'warn' | 'bad';

export interface ToastApi {
  push(text: string, tone?: Tone | string): void;
}

export interface ToastRecord {
  id: number;
  text: string;
  kind: string;
}

/** How long a toast of the tone stays, in ms. */
export function toastLifetime(tone: string): number {
  return tone === 'bad' || tone === 'warn' ? 4200 : 2600;
}

/** The tone a toast is drawn in; anything unknown looks like "info". */
export function toastLook(tone: string): Tone {
  return tone === 'ok' || tone === 'warn' || tone === 'bad' ? tone : 'info';
}

const ToastContext = createContext<ToastApi | null>(null);

export function ToastProvider({ children }: { children: ComponentChildren }) {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);
  const counter = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const api = useMemo<ToastApi>(
    () => ({
      push(text, tone = 'info') {
        const id = ++counter.current;
        setToasts((list) => [...list, { id, text, kind: tone }]);
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          setToasts((list) => list.filter((t) => t.id !== id));
        }, toastLifetime(tone));
        timers.current.add(timer);
      },
    }),
    [],
  );

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div class="toast-stack" role="status" aria-live="polite">
        {toasts.map((t) => (
          <div key={t.id} class={`toast toast-${toastLook(t.kind)}`} data-toast-id={t.id}>
            {t.text}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const t = useContext(ToastContext);
  if (!t) throw new Error('useToast 必须在 ToastProvider 内使用');
  return t;
}
